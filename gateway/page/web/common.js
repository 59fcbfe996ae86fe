// Helpers shared by the status page's scripts. Data from the gateway only ever reaches the
// page as text (textContent, attributes), never as markup.
"use strict";

const tarvix = {
  el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  },

  // Text nodes and elements alike; unchanged text is left alone (no layout work).
  setText(node, text) {
    if (node.nodeType === Node.TEXT_NODE) { if (node.data !== text) node.data = text; }
    else if (node.textContent !== text) node.textContent = text;
  },

  // The operator wording of module states, served by the gateway (/api/names) so that the
  // page keeps no copy of its own: key -> {label, rank (worst first)}.
  states: new Map(),

  async loadNames() {
    const names = await tarvix.json("/api/names");
    for (const s of names.states) tarvix.states.set(s.key, { label: s.label, rank: s.rank });
  },

  stateLabel(key) {
    const s = tarvix.states.get(key);
    return s ? s.label : key;
  },

  stateRank(key) {
    const s = tarvix.states.get(key);
    return s ? s.rank : 9;
  },

  // Names as a person orders them: line2 before line10.
  naturalOrder: new Intl.Collator("en", { numeric: true, sensitivity: "base" }).compare,

  // Values are stale unless the module is online and its last reading is at most three of
  // its intervals old: they are then shown greyed with the word "stale", never as current.
  stale(state, ageSeconds, interval) {
    return state !== "online" || ageSeconds === null || ageSeconds > 3 * interval;
  },

  moduleLink(name) {
    return "/module/" + encodeURIComponent(name);
  },

  value(value, unit) {
    if (value === null) return "—";
    const text = Math.abs(value) >= 1e6 || (value !== 0 && Math.abs(value) < 1e-3)
      ? value.toExponential(3) : String(Math.round(value * 1e4) / 1e4);
    return unit ? text + " " + unit : text;
  },

  // A channel's reading as shown: the gateway's quality decides; a channel switched off
  // shows no number at all.
  reading(value, unit, status, quality) {
    if (quality === "disabled") return "off";
    if (quality === "good") return tarvix.value(value, unit);
    return status !== 0 ? "status " + status : "no value";
  },

  // A good value beyond one of the module's own alarm limits is marked where it is shown.
  alarmMark(alarm) {
    if (alarm === "high") return " \u25b2 high";
    if (alarm === "low") return " \u25bc low";
    return "";
  },

  // An age in seconds, coarse as a person reads it.
  age(seconds) {
    if (seconds === null || seconds < 0) return "—";
    if (seconds < 1) return "<1 s";
    if (seconds < 120) return Math.floor(seconds) + " s";
    if (seconds < 7200) return Math.floor(seconds / 60) + " min";
    if (seconds < 172800) return Math.floor(seconds / 3600) + " h";
    return Math.floor(seconds / 86400) + " d";
  },

  time(ms) {
    if (ms === null) return "—";
    const d = new Date(ms);
    const today = new Date().toDateString() === d.toDateString();
    return today ? d.toLocaleTimeString() : d.toLocaleString();
  },

  // The token given once in the address is a cookie from then on: out of the address bar.
  dropTokenFromAddress() {
    const url = new URL(window.location.href);
    if (!url.searchParams.has("token")) return;
    url.searchParams.delete("token");
    window.history.replaceState(null, "", url.pathname + url.search + url.hash);
  },

  async json(url) {
    const response = await fetch(url, { cache: "no-store", credentials: "same-origin" });
    if (!response.ok) {
      let reason = response.status + " " + response.statusText;
      try { reason = (await response.json()).error || reason; } catch (e) { /* not JSON */ }
      throw new Error(reason);
    }
    return response.json();
  },

  // Shows (or hides, with null) the banner saying the gateway does not answer.
  linkProblem(text) {
    const banner = document.getElementById("link");
    banner.hidden = text === null;
    if (text !== null) tarvix.setText(banner, text);
  },
};
