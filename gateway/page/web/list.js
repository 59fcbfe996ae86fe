// The module list: built once, then updated in place from the changes the gateway reports
// each second (only changed modules travel; every row's reading age comes as one list).
"use strict";

(function () {
  const POLL_MS = 1000;
  const STATE_CLASS = { "online": "s-online", "offline": "s-offline", "wrong model": "s-wrong-model", "unknown": "s-unknown" };
  const STATE_RANK = { "offline": 0, "wrong model": 1, "unknown": 2, "online": 3 };

  const body = document.querySelector("#modules tbody");
  const filter = document.getElementById("filter");
  const stateFilter = document.getElementById("state");
  const offlineFirst = document.getElementById("offline-first");
  const rows = new Map();  // name -> row record
  let order = [];          // names in the gateway's order: the ages list follows it
  let version = 0;
  let failingSince = null;

  // Rows are copies of one built row: a thousand of them are made quickly.
  const CELLS = ["name", "address", "model", "state", "age", "channels"];
  const template = tarvix.el("tr");
  for (const key of CELLS) template.appendChild(tarvix.el("td", key));
  template.cells[0].appendChild(tarvix.el("a"));
  template.cells[3].append(tarvix.el("span"), tarvix.el("span", "reason"));
  const channelTemplate = tarvix.el("span", "ch");
  channelTemplate.append(tarvix.el("span", "n"), document.createTextNode(""));

  function makeRow(name) {
    const tr = template.cloneNode(true);
    tr.dataset.name = name;
    const cells = {};
    CELLS.forEach((key, i) => { cells[key] = tr.cells[i]; });
    const link = cells.name.firstChild;
    link.textContent = name;
    link.href = tarvix.moduleLink(name);
    cells.stateText = cells.state.firstChild;
    cells.reason = cells.state.lastChild;
    return { tr, cells, state: "", interval: 1, channels: new Map(), channelKey: "" };
  }

  function updateChannels(row, channels) {
    const key = channels.map((c) => c[0]).join("\u0000");
    if (key !== row.channelKey) {
      row.cells.channels.replaceChildren();
      row.channels.clear();
      const spans = document.createDocumentFragment();
      for (const [name] of channels) {
        const span = channelTemplate.cloneNode(true);
        span.dataset.ch = name;
        span.firstChild.textContent = name;
        spans.appendChild(span);
        row.channels.set(name, { span, value: span.lastChild });
      }
      row.cells.channels.appendChild(spans);
      row.channelKey = key;
    }
    for (const [name, value, unit, status, quality, alarm] of channels) {
      const cell = row.channels.get(name);
      tarvix.setText(cell.value, tarvix.reading(value, unit, status, quality) + tarvix.alarmMark(alarm));
      cell.span.classList.toggle("bad", quality === "bad");
      cell.span.classList.toggle("off", quality === "disabled");
      cell.span.classList.toggle("alarm", alarm !== "");
      if (alarm) cell.span.dataset.alarm = alarm; else delete cell.span.dataset.alarm;
      if (value !== null) cell.span.dataset.value = String(value); else delete cell.span.dataset.value;
    }
  }

  function updateRow(row, m) {
    tarvix.setText(row.cells.address, m.address);
    tarvix.setText(row.cells.model, m.model || (m.expected_model === "auto" ? "" : m.expected_model));
    tarvix.setText(row.cells.stateText, m.state === "unknown" ? "not yet polled" : m.state);
    let reason = "";
    if (m.state === "offline" || m.state === "wrong model")
      reason = (m.reason ? m.reason + ", " : "") + "since " + tarvix.time(m.since);
    tarvix.setText(row.cells.reason, reason);
    row.interval = m.interval;
    updateChannels(row, m.channels);
    if (row.state === m.state) return false;
    row.tr.className = STATE_CLASS[m.state] || "";
    row.tr.dataset.state = m.state;
    row.state = m.state;
    return true;
  }

  function visible(row, name) {
    const text = filter.value.trim().toLowerCase();
    return (!text || name.toLowerCase().includes(text)) && (!stateFilter.value || row.state === stateFilter.value);
  }

  function applyFilter() {
    let shown = 0;
    for (const [name, row] of rows) {
      const show = visible(row, name);
      if (row.tr.hidden === show) row.tr.hidden = !show;
      if (show) shown++;
    }
    tarvix.setText(document.getElementById("shown"), shown === rows.size ? "" : shown + " of " + rows.size + " shown");
  }

  function arrange() {
    const names = [...rows.keys()];
    if (offlineFirst.checked)
      names.sort((a, b) => (STATE_RANK[rows.get(a).state] ?? 9) - (STATE_RANK[rows.get(b).state] ?? 9));
    // Moves only rows out of place: a settled plant costs no DOM work.
    let at = body.firstChild;
    for (const name of names) {
      const tr = rows.get(name).tr;
      if (tr === at) at = at.nextSibling;
      else body.insertBefore(tr, at);
    }
  }

  function showGateway(data) {
    const g = data.gateway;
    tarvix.setText(document.getElementById("instance"), g.instance);
    tarvix.setText(document.getElementById("g-shard"), g.shard);
    tarvix.setText(document.getElementById("g-role"), g.role);
    tarvix.setText(document.getElementById("g-broker"), g.broker);
    tarvix.setText(document.getElementById("g-store"), g.store === null ? "no store"
      : g.store.pending + " readings (" + Math.round(g.store.bytes / 1024) + " kB, oldest " +
        Math.round(g.store.oldest_pending_age_s) + " s), " + g.store.dropped + " dropped");
    document.getElementById("g-broker").classList.toggle("bad", g.broker !== "connected");
    const c = data.counts;
    const counts = { "n-online": c.online, "n-offline": c.offline, "n-wrong": c.wrong_model, "n-unknown": c.unknown, "n-total": c.total };
    for (const [id, n] of Object.entries(counts)) tarvix.setText(document.getElementById(id), String(n));
    document.querySelector(".c-offline").classList.toggle("some", c.offline > 0);
    document.querySelector(".c-wrong").classList.toggle("some", c.wrong_model > 0);
    document.title = (c.offline > 0 ? "(" + c.offline + " offline) " : "") + "Tarvix gateway " + g.instance;
  }

  function apply(data) {
    let moved = false;
    if (data.full) {
      const names = new Set(data.modules.map((m) => m.name));
      for (const [name, row] of rows)
        if (!names.has(name)) { row.tr.remove(); rows.delete(name); }
      order = data.modules.map((m) => m.name);
    }
    // New rows are built off the page and join it in one step.
    const fresh = document.createDocumentFragment();
    for (const m of data.modules) {
      let row = rows.get(m.name);
      if (!row) {
        row = makeRow(m.name);
        rows.set(m.name, row);
        fresh.appendChild(row.tr);
        moved = true;
      }
      if (updateRow(row, m)) moved = true;
    }
    if (fresh.childNodes.length) body.appendChild(fresh);
    data.ages.forEach((tenths, i) => {
      const row = rows.get(order[i]);
      if (!row) return;
      const seconds = tenths < 0 ? null : tenths / 10;
      tarvix.setText(row.cells.age, tarvix.age(seconds));
      const stale = seconds !== null && row.state === "online" && seconds > 3 * row.interval + 1;
      if (row.cells.age.classList.contains("stale") !== stale) row.cells.age.classList.toggle("stale", stale);
    });
    if (moved) { arrange(); applyFilter(); }
    showGateway(data);
    // When the first full list stood on the page (milliseconds from navigation): the bench reads it.
    if (version === 0) document.body.dataset.firstRender = String(Math.round(performance.now()));
    version = data.version;
  }

  async function poll() {
    try {
      apply(await tarvix.json("/api/modules" + (version ? "?since=" + version : "")));
      tarvix.dropTokenFromAddress();
      failingSince = null;
      tarvix.linkProblem(null);
      document.body.dataset.version = String(version);
    } catch (e) {
      if (failingSince === null) failingSince = Date.now();
      tarvix.linkProblem("The gateway does not answer since " + tarvix.time(failingSince) + ": " + e.message);
    }
    window.setTimeout(poll, POLL_MS);
  }

  filter.addEventListener("input", applyFilter);
  stateFilter.addEventListener("change", applyFilter);
  offlineFirst.addEventListener("change", arrange);
  poll();
})();
