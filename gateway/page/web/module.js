// One module: its channels with the last hour's trend (an SVG polyline per channel, drawn
// here), its status history, and its configuration document to download.
"use strict";

(function () {
  const POLL_MS = 2000;
  const HOUR_MS = 3600 * 1000;
  const WIDTH = 600, HEIGHT = 60;
  const SVG = "http://www.w3.org/2000/svg";

  const name = decodeURIComponent(window.location.pathname.slice("/module/".length));
  const base = "/api/module/" + encodeURIComponent(name);
  const channels = new Map();  // name -> {row, value, svg, lines, low, high, points: [[t, v]]}
  let lastPoint = null;        // the newest point's time held, for the next incremental fetch
  let failingSince = null;
  let interval = null;         // the module's poll interval (s): a longer pause between points is a gap

  document.title = name + " – Tarvix gateway";
  tarvix.setText(document.getElementById("name"), name);
  document.getElementById("m-config").href = base + "/config";
  document.getElementById("m-config").setAttribute("download", name.replace(/[^A-Za-z0-9._-]/g, "_") + ".json");

  function channelView(channel) {
    let view = channels.get(channel);
    if (view) return view;
    const row = tarvix.el("div", "channel");
    row.dataset.ch = channel;
    const label = tarvix.el("div", "label", channel);
    const value = tarvix.el("div", "value", "—");
    const plot = tarvix.el("div", "plot");
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("class", "trend");
    svg.setAttribute("viewBox", "0 0 " + WIDTH + " " + HEIGHT);
    svg.setAttribute("preserveAspectRatio", "none");
    const scale = tarvix.el("div", "scale");
    plot.append(svg, scale);
    row.append(label, value, plot);
    document.getElementById("channels").appendChild(row);
    view = { row, value, svg, scale, points: [] };
    channels.set(channel, view);
    return view;
  }

  // Gaps break the line: no valid value (the channel off, a failed read), or no reading for
  // more than 1.5 poll intervals (the module or the gateway away). The time axis is the last
  // hour, or less when the points reach back less far.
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
    const longest = interval ? interval * 1500 : Infinity;
    for (const [t, v] of points) {
      const away = previous !== null && t - previous > longest;
      previous = t;
      if (v === null || away) { if (current.length) lines.push(current); current = []; }
      if (v === null) continue;
      const x = ((t - from) / span) * WIDTH;
      const y = HEIGHT - ((v - y0) / (y1 - y0)) * HEIGHT;
      current.push(x.toFixed(1) + "," + y.toFixed(1));
    }
    if (current.length) lines.push(current);
    view.svg.replaceChildren();
    for (const line of lines) {
      const polyline = document.createElementNS(SVG, "polyline");
      polyline.setAttribute("points", line.length === 1 ? line[0] + " " + line[0] : line.join(" "));
      view.svg.appendChild(polyline);
    }
    view.svg.dataset.points = String(points.filter((p) => p[1] !== null).length);
    tarvix.setText(view.scale, points.length
      ? "min " + tarvix.value(low) + ", max " + tarvix.value(high) + " since " + tarvix.time(from) : "no readings yet");
  }

  function showModule(m) {
    tarvix.setText(document.getElementById("m-address"), m.address);
    tarvix.setText(document.getElementById("m-model"), m.model || m.expected_model);
    const state = m.state === "unknown" ? "not yet polled" : m.state;
    tarvix.setText(document.getElementById("m-state"),
      m.state === "online" ? state : state + (m.reason ? ": " + m.reason : "") + ", since " + tarvix.time(m.since));
    document.getElementById("m-state").className = "s-" + m.state.replace(" ", "-");
    tarvix.setText(document.getElementById("m-age"), m.t === null ? "—" : tarvix.age((m.now - m.t) / 1000) + " ago");
    tarvix.setText(document.getElementById("trend-reach"),
      m.trend === "since start" ? "(trend since the gateway's start, up to ten minutes)" : "(trend of the last hour)");
    interval = m.interval;
    for (const [channel, value, unit, status, quality, alarm] of m.channels) {
      const view = channelView(channel);
      view.unit = unit;
      tarvix.setText(view.value, tarvix.reading(value, unit, status, quality) + tarvix.alarmMark(alarm));
      view.value.dataset.quality = quality;
      view.value.classList.toggle("alarm", alarm !== "");
      if (alarm) view.value.dataset.alarm = alarm; else delete view.value.dataset.alarm;
      if (value !== null) view.value.dataset.value = String(value); else delete view.value.dataset.value;
    }
    const list = document.getElementById("statuses");
    const items = m.statuses.map((s) => (s.state === "unknown" ? "not yet polled" : s.state) +
      (s.reason ? ": " + s.reason : "") + " — since " + tarvix.time(s.since));
    if (list.children.length !== items.length || [...list.children].some((li, i) => li.textContent !== items[i]))
      list.replaceChildren(...items.map((text) => tarvix.el("li", null, text)));
  }

  async function poll() {
    try {
      const m = await tarvix.json(base);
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
      if (failingSince === null) failingSince = Date.now();
      tarvix.linkProblem("The gateway does not answer since " + tarvix.time(failingSince) + ": " + e.message);
    }
    window.setTimeout(poll, POLL_MS);
  }

  poll();
})();
