// One module: its channels with the last hour's trend (SVG drawn here: a line per stretch of
// readings, steps for digital points and counters, a scale with the unit and a read-out under
// the pointer), its status history, its readings as CSV and its configuration to download.
"use strict";

(function () {
  const POLL_MS = 2000;
  const HOUR_MS = 3600 * 1000;
  const WIDTH = 600, HEIGHT = 60;
  const SVG = "http://www.w3.org/2000/svg";

  const name = decodeURIComponent(window.location.pathname.slice("/module/".length));
  const base = "/api/module/" + encodeURIComponent(name);
  const channels = new Map();  // name -> view: {row, value, svg, axis, scale, readout, points: [[t, v]], ...}
  let lastPoint = null;        // the newest point's time held, for the next incremental fetch
  let failingSince = null;
  let interval = null;         // the module's poll interval (s): a longer pause between points is a gap
  let names = null;

  document.title = name + " – Tarvix gateway";
  tarvix.setText(document.getElementById("name"), name);
  document.getElementById("m-config").href = base + "/config";
  document.getElementById("m-config").setAttribute("download", name.replace(/[^A-Za-z0-9._-]/g, "_") + ".json");

  function svgElement(tag) {
    return document.createElementNS(SVG, tag);
  }

  function channelView(channel) {
    let view = channels.get(channel);
    if (view) return view;
    const row = tarvix.el("div", "channel");
    row.dataset.ch = channel;
    const label = tarvix.el("div", "label", channel);
    const value = tarvix.el("div", "value", "—");
    const plot = tarvix.el("div", "plot");
    const axis = tarvix.el("div", "axis");
    axis.setAttribute("aria-hidden", "true");
    axis.append(tarvix.el("span"), tarvix.el("span"), tarvix.el("span"));
    const svg = svgElement("svg");
    svg.setAttribute("class", "trend");
    svg.setAttribute("viewBox", "0 0 " + WIDTH + " " + HEIGHT);
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", "trend of " + channel);
    const scale = tarvix.el("div", "scale");
    const readout = tarvix.el("div", "readout");
    plot.append(axis, svg, readout, scale);
    row.append(label, value, plot);
    document.getElementById("channels").appendChild(row);
    view = { row, value, svg, axis, scale, readout, points: [], unit: "", step: false, low: null, high: null, marker: null };
    channels.set(channel, view);
    svg.addEventListener("pointermove", (e) => pointAt(view, e));
    svg.addEventListener("pointerdown", (e) => pointAt(view, e));
    svg.addEventListener("pointerleave", () => { view.marker = null; tarvix.setText(view.readout, ""); drawMarker(view); });
    return view;
  }

  // The reading nearest the pointer: its time and value under the trend, and a line at it.
  function pointAt(view, event) {
    const frame = view.frame;
    if (!frame || !view.points.length) return;
    const box = view.svg.getBoundingClientRect();
    const t = frame.from + ((event.clientX - box.left) / box.width) * frame.span;
    let lo = 0, hi = view.points.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (view.points[mid][0] < t) lo = mid + 1; else hi = mid;
    }
    if (lo > 0 && t - view.points[lo - 1][0] < view.points[lo][0] - t) lo--;
    const [time, value] = view.points[lo];
    view.marker = time;
    tarvix.setText(view.readout, tarvix.time(time) + ": " + (value === null ? "no value" : tarvix.value(value, view.unit)));
    drawMarker(view);
  }

  function drawMarker(view) {
    let line = view.svg.querySelector("line.marker");
    if (view.marker === null || !view.frame) { if (line) line.remove(); return; }
    if (!line) {
      line = svgElement("line");
      line.setAttribute("class", "marker");
      view.svg.appendChild(line);
    }
    const x = (((view.marker - view.frame.from) / view.frame.span) * WIDTH).toFixed(1);
    line.setAttribute("x1", x); line.setAttribute("x2", x);
    line.setAttribute("y1", "0"); line.setAttribute("y2", String(HEIGHT));
  }

  // Gaps break the line: no valid value (the channel off, a failed read), or no reading for
  // more than 1.5 poll intervals (the module or the gateway away). Digital points and
  // counters hold their value until the next reading: drawn as steps. The time axis is the
  // last hour, or less when the points reach back less far.
  function draw(view, now) {
    const points = view.points;
    const from = Math.max(now - HOUR_MS, points.length ? points[0][0] : now);
    const span = Math.max(now - from, 1000);
    let low = Infinity, high = -Infinity;
    for (const [, v] of points) if (v !== null) { low = Math.min(low, v); high = Math.max(high, v); }
    if (low === Infinity) { low = 0; high = 1; }
    const pad = high === low ? Math.max(Math.abs(high) * 0.05, 0.5) : (high - low) * 0.05;
    const y0 = low - pad, y1 = high + pad;
    const lines = [];
    let current = [];
    let previous = null;
    let lastY = null;
    const longest = interval ? interval * 1500 : Infinity;
    for (const [t, v] of points) {
      const away = previous !== null && t - previous > longest;
      previous = t;
      if (v === null || away) { if (current.length) lines.push(current); current = []; }
      if (v === null) continue;
      const x = (((t - from) / span) * WIDTH).toFixed(1);
      const y = (HEIGHT - ((v - y0) / (y1 - y0)) * HEIGHT).toFixed(1);
      if (view.step && current.length) current.push(x + "," + lastY);
      current.push(x + "," + y);
      lastY = y;
    }
    if (current.length) lines.push(current);
    const drawn = lines.map((line) => {
      const polyline = svgElement("polyline");
      polyline.setAttribute("points", line.length === 1 ? line[0] + " " + line[0] : line.join(" "));
      return polyline;
    });
    view.svg.replaceChildren(...drawn);
    view.frame = { from, span };
    drawMarker(view);
    view.svg.dataset.points = String(points.filter((p) => p[1] !== null).length);
    view.svg.dataset.step = view.step ? "1" : "0";
    const [top, middle, bottom] = view.axis.children;
    tarvix.setText(top, tarvix.value(y1, view.unit));
    tarvix.setText(middle, tarvix.value((y0 + y1) / 2, view.unit));
    tarvix.setText(bottom, tarvix.value(y0, view.unit));
    const range = view.low !== null && view.high !== null
      ? "; range " + tarvix.value(view.low) + " … " + tarvix.value(view.high, view.unit) : "";
    tarvix.setText(view.scale, (points.length
      ? "min " + tarvix.value(low, view.unit) + ", max " + tarvix.value(high, view.unit) + " since " + tarvix.time(from)
      : "no readings yet") + range);
  }

  function showModule(m) {
    tarvix.setText(document.getElementById("m-address"), m.address);
    tarvix.setText(document.getElementById("m-model"), m.model || m.expected_model);
    const state = tarvix.stateLabel(m.state);
    tarvix.setText(document.getElementById("m-state"),
      m.state === "online" ? state : state + (m.reason ? ": " + m.reason : "") + ", since " + tarvix.time(m.since));
    document.getElementById("m-state").className = "s-" + m.state.replace(" ", "-");
    const age = m.t === null ? null : (m.now - m.t) / 1000;
    tarvix.setText(document.getElementById("m-age"), age === null ? "—" : tarvix.age(age) + " ago");
    tarvix.setText(document.getElementById("trend-reach"),
      m.trend === "since start" ? "(trend since the gateway's start, up to ten minutes)" : "(trend of the last hour)");
    interval = m.interval;
    const stale = m.channels.length > 0 && tarvix.stale(m.state, age, m.interval);
    document.getElementById("stale-note").hidden = !stale;
    document.getElementById("channels").classList.toggle("stale", stale);
    for (const [channel, value, unit, status, quality, alarm] of m.channels) {
      const view = channelView(channel);
      const scale = (m.scales || {})[channel] || {};
      view.unit = unit;
      view.step = scale.step === true;
      view.low = scale.low ?? null;
      view.high = scale.high ?? null;
      tarvix.setText(view.value, (stale ? "stale: " : "") + tarvix.reading(value, unit, status, quality) +
        tarvix.alarmMark(alarm));
      view.value.dataset.quality = quality;
      view.value.classList.toggle("alarm", alarm !== "");
      if (alarm) view.value.dataset.alarm = alarm; else delete view.value.dataset.alarm;
      if (value !== null) view.value.dataset.value = String(value); else delete view.value.dataset.value;
    }
    const list = document.getElementById("statuses");
    const items = m.statuses.map((s) => tarvix.stateLabel(s.state) +
      (s.reason ? ": " + s.reason : "") + " — since " + tarvix.time(s.since));
    if (list.children.length !== items.length || [...list.children].some((li, i) => li.textContent !== items[i]))
      list.replaceChildren(...items.map((text) => tarvix.el("li", null, text)));
  }

  // The CSV export's window, in the browser's local time; the last hour to begin with.
  const exportFrom = document.getElementById("export-from");
  const exportTo = document.getElementById("export-to");
  const exportLink = document.getElementById("export-link");

  function localInput(ms) {
    const d = new Date(ms - new Date(ms).getTimezoneOffset() * 60000);
    return d.toISOString().slice(0, 19);
  }

  function updateExport() {
    const from = new Date(exportFrom.value).getTime(), to = new Date(exportTo.value).getTime();
    const query = [];
    if (Number.isFinite(from)) query.push("from=" + from);
    if (Number.isFinite(to)) query.push("to=" + (to + 999));
    exportLink.href = "/module/" + encodeURIComponent(name) + "/history.csv" + (query.length ? "?" + query.join("&") : "");
    exportLink.setAttribute("download", name.replace(/[^A-Za-z0-9._-]/g, "_") + "-history.csv");
  }

  const opened = Date.now();
  exportFrom.value = localInput(opened - HOUR_MS);
  exportTo.value = localInput(opened);
  exportFrom.addEventListener("input", updateExport);
  exportTo.addEventListener("input", updateExport);
  document.getElementById("export").addEventListener("submit", (e) => e.preventDefault());
  updateExport();

  async function poll() {
    try {
      if (names === null) names = tarvix.loadNames();
      const [m] = await Promise.all([tarvix.json(base), names]);
      showModule(m);
      const since = lastPoint === null ? m.now - HOUR_MS : lastPoint + 1;
      const history = await tarvix.json(base + "/history?since=" + since);
      for (const c of history.channels) {
        const view = channelView(c.name);
        view.points.push(...c.points);
        if (c.points.length) lastPoint = Math.max(lastPoint ?? 0, c.points[c.points.length - 1][0]);
      }
      for (const view of channels.values()) {
        const keep = view.points.findIndex((p) => p[0] >= history.now - HOUR_MS);
        if (keep > 0) view.points.splice(0, keep);
        draw(view, history.now);
      }
      tarvix.dropTokenFromAddress();
      failingSince = null;
      tarvix.linkProblem(null);
    } catch (e) {
      if (tarvix.states.size === 0) names = null;
      if (failingSince === null) failingSince = Date.now();
      tarvix.linkProblem("The gateway does not answer since " + tarvix.time(failingSince) + ": " + e.message);
    }
    window.setTimeout(poll, POLL_MS);
  }

  poll();
})();
