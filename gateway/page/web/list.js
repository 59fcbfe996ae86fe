// The module list: built once, then updated in place from the changes the gateway reports
// each second (only changed modules travel; every row's reading age comes as one list).
// Above it, the plant's alarms: modules offline or on the wrong model, and channels beyond
// their limits, newest first.
"use strict";

(function () {
  const POLL_MS = 1000;
  const MAX_ALARMS_SHOWN = 100;  // the counts in the header stay complete

  const body = document.querySelector("#modules tbody");
  const filter = document.getElementById("filter");
  const stateFilter = document.getElementById("state");
  const sort = document.getElementById("sort");
  const alarmList = document.getElementById("alarm-list");
  const rows = new Map();  // name -> row record
  let order = [];          // names in the gateway's order: the ages list follows it
  let version = 0;
  let failingSince = null;
  let alarmKey = "";

  // Rows are copies of one built row: a thousand of them are made quickly.
  const CELLS = ["name", "address", "model", "state", "age", "channels"];
  const LABELS = ["Module", "Address", "Model", "State", "Reading age", "Channels"];
  const template = tarvix.el("tr");
  CELLS.forEach((key, i) => {
    const td = tarvix.el("td", key);
    td.dataset.label = LABELS[i];
    template.appendChild(td);
  });
  template.cells[0].appendChild(tarvix.el("a"));
  template.cells[3].append(tarvix.el("span"), tarvix.el("span", "reason"));
  const staleTag = tarvix.el("span", "stale-tag", "stale");
  staleTag.hidden = true;
  template.cells[5].append(staleTag, tarvix.el("span", "values"));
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
    cells.staleTag = cells.channels.firstChild;
    cells.values = cells.channels.lastChild;
    return { name, tr, cells, state: "", interval: 1, channels: new Map(), channelKey: "", stale: false, alarms: [] };
  }

  // Modules of one model share their channels' layout: it is built once and each row takes
  // a copy (a plant has few layouts; the cache is emptied should it ever hold many).
  const layouts = new Map();  // channel names joined -> a built span.values
  const MAX_LAYOUTS = 64;

  function layoutFor(key, channels) {
    let built = layouts.get(key);
    if (!built) {
      if (layouts.size >= MAX_LAYOUTS) layouts.clear();
      built = tarvix.el("span", "values");
      for (const [name] of channels) {
        const span = channelTemplate.cloneNode(true);
        span.dataset.ch = name;
        span.firstChild.textContent = name;
        built.appendChild(span);
      }
      layouts.set(key, built);
    }
    return built.cloneNode(true);
  }

  function updateChannels(row, channels) {
    const key = channels.map((c) => c[0]).join("\u0000");
    if (key !== row.channelKey) {
      const values = layoutFor(key, channels);
      row.cells.values.replaceWith(values);
      row.cells.values = values;
      row.channels.clear();
      const spans = values.children;
      channels.forEach(([name], i) => row.channels.set(name, { span: spans[i], value: spans[i].lastChild }));
      row.channelKey = key;
    }
    for (const [name, value, unit, status, quality, alarm] of channels) {
      const cell = row.channels.get(name);
      tarvix.setText(cell.value, tarvix.reading(value, unit, status, quality) + tarvix.alarmMark(alarm));
      // One class name and attributes set only when they change: a thousand rows' channels
      // are written quickly the first time, and hardly at all after.
      const kind = "ch" + (quality === "bad" ? " bad" : quality === "disabled" ? " off" : "") + (alarm ? " alarm" : "");
      if (cell.span.className !== kind) cell.span.className = kind;
      if (alarm) cell.span.dataset.alarm = alarm; else if (cell.alarm) delete cell.span.dataset.alarm;
      if (value !== null) cell.span.dataset.value = String(value); else if (cell.valued) delete cell.span.dataset.value;
      cell.alarm = alarm !== "";
      cell.valued = value !== null;
    }
  }

  // What this module puts on the alarm list: itself when it is not answering as configured,
  // else each of its channels in alarm.
  function alarmsOf(m) {
    if (m.state === "offline" || m.state === "wrong model")
      return [{ name: m.name, since: m.since, what: tarvix.stateLabel(m.state) + (m.reason ? ": " + m.reason : "") }];
    if (m.state !== "online" || !m.alarms) return [];
    const out = [];
    for (const [channel, value, unit, , , alarm] of m.channels)
      if (alarm && m.alarms[channel] !== undefined)
        out.push({ name: m.name, since: m.alarms[channel], what: channel + " " + alarm + ": " + tarvix.value(value, unit) });
    return out;
  }

  function updateRow(row, m) {
    tarvix.setText(row.cells.address, m.address);
    tarvix.setText(row.cells.model, m.model || (m.expected_model === "auto" ? "" : m.expected_model));
    tarvix.setText(row.cells.stateText, tarvix.stateLabel(m.state));
    let reason = "";
    if (m.state === "offline" || m.state === "wrong model")
      reason = (m.reason ? m.reason + ", " : "") + "since " + tarvix.time(m.since);
    tarvix.setText(row.cells.reason, reason);
    row.interval = m.interval;
    row.alarms = alarmsOf(m);
    updateChannels(row, m.channels);
    if (row.state === m.state) return false;
    row.tr.className = "s-" + m.state.replace(" ", "-");
    row.tr.dataset.state = m.state;
    row.state = m.state;
    return true;
  }

  function showAlarms() {
    const all = [];
    for (const row of rows.values()) all.push(...row.alarms);
    all.sort((a, b) => (b.since ?? 0) - (a.since ?? 0) || tarvix.naturalOrder(a.name, b.name));
    const shown = all.slice(0, MAX_ALARMS_SHOWN);
    const key = shown.map((a) => a.name + "\u0000" + a.what + "\u0000" + a.since).join("\u0001");
    if (key === alarmKey) return;
    alarmKey = key;
    alarmList.replaceChildren(...shown.map((a) => {
      const li = tarvix.el("li");
      const link = tarvix.el("a", null, a.name);
      link.href = tarvix.moduleLink(a.name);
      li.dataset.name = a.name;
      li.append(link, tarvix.el("span", "what", a.what), tarvix.el("span", "since", "since " + tarvix.time(a.since)));
      return li;
    }));
    document.getElementById("no-alarms").hidden = all.length > 0;
    const more = document.getElementById("more-alarms");
    more.hidden = all.length <= shown.length;
    tarvix.setText(more, "and " + (all.length - shown.length) + " more");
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
    const names = [...rows.keys()].sort(tarvix.naturalOrder);
    if (sort.value === "worst")
      names.sort((a, b) => tarvix.stateRank(rows.get(a).state) - tarvix.stateRank(rows.get(b).state));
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

  // Each row's reading age, and whether its values are still current.
  function showAges(ages) {
    ages.forEach((tenths, i) => {
      const row = rows.get(order[i]);
      if (!row) return;
      const seconds = tenths < 0 ? null : tenths / 10;
      tarvix.setText(row.cells.age, tarvix.age(seconds));
      const stale = row.channels.size > 0 && tarvix.stale(row.state, seconds, row.interval);
      if (row.stale === stale) return;
      row.stale = stale;
      row.tr.classList.toggle("stale", stale);
      row.cells.staleTag.hidden = !stale;
      row.cells.age.classList.toggle("stale", stale);
    });
  }

  function apply(data) {
    const began = performance.now();
    let moved = false;
    if (data.full) {
      const names = new Set(data.modules.map((m) => m.name));
      for (const [name, row] of rows)
        if (!names.has(name)) { row.tr.remove(); rows.delete(name); moved = true; }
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
    showAges(data.ages);
    if (moved) { arrange(); applyFilter(); }
    if (data.modules.length || moved) showAlarms();
    showGateway(data);
    // When the first full list stood on the page (milliseconds from navigation), and how long
    // building it took: the bench reads both.
    if (version === 0) {
      const now = performance.now();
      document.body.dataset.buildMs = String(Math.round(now - began));
      document.body.dataset.firstRender = String(Math.round(now));
    }
    version = data.version;
  }

  // The state words come from the gateway's table, asked for beside the first list.
  function showNames() {
    for (const node of document.querySelectorAll("#counts [data-state]"))
      tarvix.setText(node, tarvix.stateLabel(node.dataset.state));
    for (const [key, s] of tarvix.states) {
      const option = tarvix.el("option", null, s.label);
      option.value = key;
      stateFilter.appendChild(option);
    }
  }
  let names = null;

  async function poll() {
    try {
      if (names === null) names = tarvix.loadNames().then(showNames);
      const [data] = await Promise.all([tarvix.json("/api/modules" + (version ? "?since=" + version : "")), names]);
      apply(data);
      tarvix.dropTokenFromAddress();
      failingSince = null;
      tarvix.linkProblem(null);
      document.body.dataset.version = String(version);
    } catch (e) {
      if (tarvix.states.size === 0) names = null;
      if (failingSince === null) failingSince = Date.now();
      tarvix.linkProblem("The gateway does not answer since " + tarvix.time(failingSince) + ": " + e.message);
    }
    window.setTimeout(poll, POLL_MS);
  }

  filter.addEventListener("input", applyFilter);
  stateFilter.addEventListener("change", applyFilter);
  sort.addEventListener("change", arrange);
  poll();
})();
