// The page, as the server sends it.
#include "board/page.h"

// The browser loads this page once, with no other file, and its figures then come over /events: an
// update carries the JSON of UpdateJson, whose field names render reads, and a beat only shows
// that the board is still there. With a beat every 5 seconds, the 20000 ms in tick are about four
// missed ones. Ages are counted with skew, the board's clock less the browser's, so a screen whose
// clock is off still shows them right. The raw string ends at the first closing parenthesis
// followed by page and a quote; its backslashes reach the script unchanged.
const char BoardPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZEPRAN line board</title>
<style>
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; background: #101418; color: #f2f2f2;
         display: grid; grid-template-rows: auto auto auto 1fr; gap: 1vh; padding: 1vh 1.2vw; overflow: hidden; }
  header { display: flex; justify-content: space-between; align-items: baseline; gap: 2vw; }
  h1 { font-size: 32px; margin: 0; font-weight: bold; }
  #read { font-size: 24px; color: #c8c8c8; }
  #stale { display: none; font-size: 32px; font-weight: bold; background: #5a3a00; color: #fff;
           border: 4px dashed #ffcc00; padding: 0.2em 0.5em; }
  #stale.shown { display: block; }
  #key { display: grid; grid-template-columns: repeat(4, 1fr); gap: 1vw; }
  .figure { background: #1c232b; padding: 0.6vh 1vw; border-radius: 6px; }
  .figure .label { font-size: 22px; color: #c8c8c8; }
  .figure .value { font-size: max(32px, 4.2vh); font-weight: bold; white-space: nowrap; }
  .figure .note { font-size: 22px; }
  main { display: grid; grid-template-columns: 3fr 2fr; gap: 1.2vw; min-height: 0; }
  section { min-height: 0; overflow: hidden; }
  h2 { font-size: 24px; margin: 0 0 0.4vh 0; color: #c8c8c8; font-weight: normal; }
  table { width: 100%; border-collapse: collapse; table-layout: fixed; }
  td, th { text-align: left; padding: 0.3vh 0.4vw; overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
           vertical-align: top; }
  /* Texts wrap to two lines while there is room; a crowded board keeps one. */
  .wrap { white-space: normal; display: -webkit-box; -webkit-line-clamp: 2; -webkit-box-orient: vertical;
          overflow: hidden; overflow-wrap: anywhere; }
  .dense .wrap { white-space: nowrap; display: block; text-overflow: ellipsis; }
  th { font-size: 20px; color: #c8c8c8; font-weight: normal; }
  #stations td { font-size: max(32px, 3.4vh); border-top: 1px solid #333c46; }
  #stations td.small { font-size: max(22px, 2.4vh); }
  .done { color: #8fe388; } .failed { color: #ff8a80; } .other { color: #ffd27f; }
  ul { list-style: none; margin: 0; padding: 0; }
  li { font-size: max(22px, 2.5vh); padding: 0.3vh 0; border-top: 1px solid #333c46; }
  .empty { color: #9aa; font-style: italic; }
</style>
</head>
<body>
<header><h1 id="title">Line board</h1><div id="read">Waiting for the first figures</div></header>
<div id="stale" role="alert"></div>
<div id="key">
  <div class="figure"><div class="label">Units</div><div class="value" id="units">-</div><div class="note" id="attempts"></div></div>
  <div class="figure"><div class="label">First-pass yield</div><div class="value" id="fpy">-</div><div class="note" id="target"></div></div>
  <div class="figure"><div class="label">Units per hour</div><div class="value" id="uph">-</div><div class="note" id="passed"></div></div>
  <div class="figure"><div class="label">Stations</div><div class="value" id="stationcount">-</div><div class="note" id="needing"></div></div>
</div>
<main>
  <section><h2>Stations</h2>
    <table id="stations"><colgroup><col style="width:20%"><col style="width:48%"><col style="width:14%"><col style="width:18%"></colgroup>
      <thead><tr><th>Station</th><th>Last result</th><th>For</th><th>First pass</th></tr></thead><tbody></tbody></table></section>
  <section><h2>Top reasons of the yield loss</h2><ul id="losses"></ul>
    <h2 style="margin-top:1.2vh">Last failures</h2><ul id="failures"></ul></section>
</main>
<script>
"use strict";
// Every text of the figures goes in with textContent: nothing from a record is ever markup.
var last = null, skew = 0, heard = Date.now(), lost = false;
function $(id) { return document.getElementById(id); }
function el(tag, text, cls) {
  var e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function wrapped(tag, text) { var e = el(tag); e.appendChild(el("div", text, "wrap")); return e; }
// A table too long for its section: one line a row, then its last rows
// given up for a line that says how many are not shown.
function fit(section, body, more) {
  section.classList.remove("dense");
  if (section.scrollHeight <= section.clientHeight) return;
  section.classList.add("dense");
  var hidden = 0;
  while (section.scrollHeight > section.clientHeight && body.children.length > 1) {
    if (hidden) body.lastChild.remove();
    body.lastChild.remove();
    hidden++;
    body.appendChild(more(hidden));
  }
}
function pct(v) { return v === null || v === undefined ? "-" : v.toFixed(1) + " %"; }
function mark(cls) {
  // The mark is a symbol and a word, never a colour alone. An operator's stop is no failure.
  if (cls === "done") return ["\u2714 ", "done"];
  if (cls === "failed") return ["\u2716 ", "failed"];
  return ["\u25B2 ", "other"];
}
function ago(ms) {
  var s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return s + " s";
  if (s < 3600) return Math.floor(s / 60) + " min";
  return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
}
function fill(list, items, make, none) {
  list.replaceChildren();
  if (!items.length) { list.appendChild(el("li", none, "empty")); return; }
  items.forEach(function (x) { list.appendChild(make(x)); });
}
function render(u) {
  last = u;
  skew = u.now - Date.now();
  $("title").textContent = "Line now: " + (u.shift.name ? u.shift.name + " shift, " : "the day, ") +
    u.shift.from_text + " to " + u.shift.to_text + (u.now >= u.shift.to ? ", finished" : "");
  $("read").textContent = u.read_at_text ? "Figures read at " + u.read_at_text : "No figures read yet";
  $("units").textContent = String(u.line.units);
  var d = u.line.devices;
  $("attempts").textContent = u.line.attempts + " attempts, " + d.devices + " devices, " + d.worked + " worked" +
    (u.line.stops ? ", " + u.line.stops + " stopped" : "");
  var fpy = u.line.fpy;
  $("fpy").textContent = pct(fpy);
  // Below the target, as the report marks it: a first-pass yield under it, not at it.
  if (u.target_fpy === null) $("target").textContent = "no target set";
  else if (fpy === null) $("target").textContent = "target " + pct(u.target_fpy);
  else $("target").textContent = (u.line.below_target ? "\u2716 below target " : "\u2714 on target ") + pct(u.target_fpy);
  $("target").className = "note " + (u.target_fpy === null || fpy === null ? "" : u.line.below_target ? "failed" : "done");
  $("uph").textContent = u.line.units_per_hour === null ? "-" : u.line.units_per_hour.toFixed(1);
  $("passed").textContent = u.line.rate_ms === null ? "no time passed yet" : "over " + ago(u.line.rate_ms);
  $("stationcount").textContent = String(u.stations.length);
  var body = document.querySelector("#stations tbody");
  body.replaceChildren();
  var needing = 0;
  u.stations.forEach(function (s) {
    var m = mark(s.last_class);
    if (m[1] === "failed" || s.events.length) needing++;
    var tr = el("tr");
    var name = el("td", s.name); name.title = s.host ? s.host + ": " + s.station : s.station; tr.appendChild(name);
    var what = s.last_words;
    s.events.forEach(function (e) { what = e.what + "; " + what; });
    var res = el("td", null, m[1]); res.appendChild(el("div", m[0] + what, "wrap")); tr.appendChild(res);
    var since = el("td", "", "small"); since.dataset.at = s.last_at; tr.appendChild(since);
    tr.appendChild(el("td", pct(s.fpy) + (s.below_target ? " \u2716" : ""), "small"));
    body.appendChild(tr);
  });
  if (!u.stations.length) { var tr = el("tr"); var td = el("td", "No attempt yet this shift", "empty"); td.colSpan = 4; tr.appendChild(td); body.appendChild(tr); }
  $("needing").textContent = needing ? needing + " need someone" : "none needs anyone";
  fit(document.querySelector("#stations").parentNode, body, function (n) {
    var tr = el("tr"), td = el("td", "\u2026 and " + n + " more stations", "empty"); td.colSpan = 4; tr.appendChild(td); return tr;
  });
  fill($("losses"), u.losses, function (l) {
    return wrapped("li", l.devices + " \u00D7 " + l.words + ", " + l.share.toFixed(0) + " %" +
                   (l.in_yield ? "" : " (kept out of the yields)"));
  }, "No yield loss this shift");
  fill($("failures"), u.failures, function (f) {
    return wrapped("li", f.at_text + "  " + f.unit + " at " + f.stations + ": " + f.words +
              (f.still_failing ? "" : ", passed since"));
  }, "No failure this shift");
  var side = $("losses").parentNode;
  while (side.scrollHeight > side.clientHeight && ($("failures").children.length > 1 || $("losses").children.length > 1))
    ($("failures").children.length > 1 ? $("failures") : $("losses")).lastChild.remove();
  tick();
}
function tick() {
  var now = Date.now() + skew;
  document.querySelectorAll("#stations td[data-at]").forEach(function (td) {
    td.textContent = ago(now - Number(td.dataset.at));
  });
  var banner = $("stale"), text = "";
  if (last && last.stale_since_text) text = "Figures stale since " + last.stale_since_text + ": " + last.problem;
  if (lost || Date.now() - heard > 20000)
    text = "No word from the board since " + new Date(heard).toLocaleTimeString() + (text ? "; " + text : "");
  banner.textContent = text;
  banner.className = text ? "shown" : "";
}
var source = new EventSource("/events");
source.addEventListener("update", function (e) { heard = Date.now(); lost = false; render(JSON.parse(e.data)); });
source.addEventListener("beat", function () { heard = Date.now(); lost = false; tick(); });
source.addEventListener("error", function () { lost = true; tick(); });
setInterval(tick, 1000);
// What fits depends on the window: laid out again for its new size.
window.addEventListener("resize", function () { if (last) render(last); });
</script>
</body>
</html>
)page";

// sizeof counts the NUL that ends the literal too, and taking one off leaves the bytes of the
// page: a literal "abc" has a sizeof of 4 and a size of 3. This works only while BoardPage is an
// array whose text stands above; of a pointer, sizeof would give the pointer's own size. An edit
// of the page needs no change here, as the size is worked out anew with each build.
const size_t BoardPageSize = sizeof BoardPage - 1;
