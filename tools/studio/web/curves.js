// Draws the response curves the server computed: dB over 20 Hz to 24 kHz on a log axis.
// Only drawing happens here; every value comes from the server.
"use strict";

const curves = (() => {
  const SVG = "http://www.w3.org/2000/svg";
  const PALETTE = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                   "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"];
  const box = { left: 44, top: 10, width: 586, height: 256 };
  const LOWEST = 20, HIGHEST = 24000;

  function element(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    if (parent) parent.appendChild(node);
    return node;
  }

  const xOf = (f) => box.left + box.width * Math.log(f / LOWEST) / Math.log(HIGHEST / LOWEST);

  // Whole multiples of 6 dB around the curves, at most span dB tall, 12 dB at least.
  function rangeOf(series, span) {
    let top = -Infinity, bottom = Infinity;
    for (const db of series) {
      for (const v of db) {
        if (v === null) continue;
        top = Math.max(top, v);
        bottom = Math.min(bottom, v);
      }
    }
    if (top < bottom) { top = 6; bottom = -24; }
    const high = Math.max(6, Math.ceil((top + 0.5) / 6) * 6);
    let low = Math.max(Math.floor((bottom - 0.5) / 6) * 6, high - span);
    if (low > high - 12) low = high - 12;
    return { low, high };
  }

  const clipped = (db, range) => db.some((v) => v !== null && (v < range.low || v > range.high));

  function grid(svg, range) {
    element("rect", { x: box.left, y: box.top, width: box.width, height: box.height, class: "frame" }, svg);
    for (let decade = 10; decade <= 10000; decade *= 10) {
      for (let m = 1; m <= 9; m++) {
        const f = decade * m;
        if (f < LOWEST || f > HIGHEST) continue;
        const major = m === 1 || m === 2 || m === 5;
        const x = xOf(f).toFixed(1);
        element("line", { x1: x, x2: x, y1: box.top, y2: box.top + box.height, class: major ? "grid" : "minor" }, svg);
        if (major) {
          const label = element("text", { x, y: box.top + box.height + 14, class: "xtick" }, svg);
          label.textContent = f >= 1000 ? `${f / 1000}k` : `${f}`;
        }
      }
    }
    const step = range.high - range.low <= 24 ? 3 : range.high - range.low <= 48 ? 6 : 12;
    for (let db = Math.ceil(range.low / step) * step; db <= range.high; db += step) {
      const y = yOf(db, range).toFixed(1);
      element("line", { x1: box.left, x2: box.left + box.width, y1: y, y2: y, class: db === 0 ? "zero" : "grid" }, svg);
      const label = element("text", { x: box.left - 4, y: Number(y) + 4, class: "ytick" }, svg);
      label.textContent = `${db}`;
    }
    const unit = element("text", { x: 4, y: box.top + 10, class: "ytick-unit" }, svg);
    unit.textContent = "dB";
    const hz = element("text", { x: box.left + box.width, y: box.top + box.height + 28, class: "xtick-unit" }, svg);
    hz.textContent = "Hz";
  }

  const yOf = (db, range) => box.top + box.height * (range.high - db) / (range.high - range.low);

  function pathOf(frequencies, db, range) {
    let d = "";
    let pen = false;
    db.forEach((v, i) => {
      if (v === null) { pen = false; return; }
      const y = Math.min(Math.max(v, range.low - 20), range.high + 20);
      d += `${pen ? " L" : "M"}${xOf(frequencies[i]).toFixed(1)} ${yOf(y, range).toFixed(1)}`;
      pen = true;
    });
    return d;
  }

  // Draws a panel: curves is a list of {key, label, db, colour, width, dashed}; notes
  // are legend lines without a curve. Each path carries data-curve=key.
  function draw(svg, legend, frequencies, list, notes, span) {
    svg.replaceChildren();
    legend.replaceChildren();
    const range = rangeOf(list.map((c) => c.db), span);
    grid(svg, range);
    const clip = `${svg.id}-clip`;
    const clipPath = element("clipPath", { id: clip }, svg);
    element("rect", { x: box.left, y: box.top, width: box.width, height: box.height }, clipPath);
    for (const c of list) {
      const isClipped = clipped(c.db, range);
      const path = element("path", {
        d: pathOf(frequencies, c.db, range), stroke: c.colour, "stroke-width": c.width,
        "clip-path": `url(#${clip})`, "data-curve": c.key,
        class: `curve${c.dashed ? " dashed" : ""}${c.kind ? ` ${c.kind}` : ""}${isClipped ? " clipped" : ""}`,
      }, svg);
      element("title", {}, path).textContent = c.label;
      const item = document.createElement("li");
      item.dataset.curve = c.key;
      const swatch = document.createElement("span");
      swatch.className = `swatch${c.dashed ? " dashed" : ""}${c.kind ? ` ${c.kind}` : ""}`;
      swatch.style.borderColor = c.colour;
      item.append(swatch, c.label);
      if (isClipped) {
        const mark = document.createElement("span");
        mark.className = "clip-mark";
        mark.textContent = `clipped: beyond ${range.low} to ${range.high} dB`;
        item.append(" ", mark);
      }
      legend.appendChild(item);
    }
    for (const note of notes) {
      const item = document.createElement("li");
      item.className = "note";
      item.textContent = note;
      legend.appendChild(item);
    }
  }

  // Curves drawn over the equaliser's (a measurement's, the saved cascade), each with a
  // kind, its class; and who is told when the curves are shown anew.
  let shown = null;
  let extra = [];
  const listeners = [];

  // The equaliser's bands and cascade, and the MBDRC sections, as the server sent them.
  function show(data) {
    shown = data;
    draw_all(data);
    for (const listener of listeners) listener();
  }

  function overlay(list) {
    extra = list;
    if (shown) draw_all(shown);
  }

  function draw_all(data) {
    const eq = data.equaliser;
    const bands = [], eqNotes = [], flat = [];
    for (const band of eq.bands) {
      if (band.zero) { eqNotes.push(`${band.label}: all zeros, no curve`); continue; }
      if (band.flat) { flat.push(band.index); continue; }
      bands.push({
        key: `band-${band.index}`, label: `${band.label}${band.in_use ? "" : " (not in the cascade)"}`,
        db: band.db, colour: PALETTE[band.index % 10], width: 1.5, dashed: !band.in_use,
      });
    }
    if (flat.length) eqNotes.push(`flat (0 dB, not drawn): band ${flat.join(", ")}`);
    bands.push({ key: "cascade", label: `cascade of ${eq.bands_in_use} bands`, db: eq.cascade,
                 colour: "#000", width: 2.5, dashed: false });
    bands.push(...extra);
    document.getElementById("eq-title").textContent = `Equaliser: EQ_NBANDS = ${eq.eq_nbands}, ${
      eq.bands_in_use > 0 ? `cascade of bands 0 to ${eq.bands_in_use - 1}` : "no band in use"}`;
    draw(document.getElementById("eq-plot"), document.getElementById("eq-legend"),
         data.frequencies, bands, eqNotes, 48);

    const sections = [], mbdrcNotes = [], zero = [];
    for (const s of data.mbdrc.sections) {
      if (s.zero) { zero.push(s.index); continue; }
      sections.push({ key: `section-${s.index}`, label: s.label, db: s.db,
                      colour: PALETTE[s.index % 10], width: 1.5, dashed: false });
    }
    if (zero.length) mbdrcNotes.push(`all zeros, no curve: section ${zero.join(", ")}`);
    draw(document.getElementById("mbdrc-plot"), document.getElementById("mbdrc-legend"),
         data.frequencies, sections, mbdrcNotes, 72);
  }

  return { show, overlay, onShow: (listener) => listeners.push(listener) };
})();
