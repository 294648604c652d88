// Draws the response curves the server computed: dB over 20 Hz to 24 kHz on a log axis.
// Only drawing happens here; every value comes from the server. A plot is drawn at the
// size it is shown (plotframe.js); it is drawn again when its width changes.
"use strict";

const curves = (() => {
  const { element } = plotframe;
  // Every two curves that can share a panel are told apart by colour: the browser leg
  // holds each pair of these to a least distance in a perceptual colour space. The saved
  // cascade is the cascade's black, faint.
  const COLOURS = {
    bands: ["#8056ff", "#d2007e", "#36a042", "#1111ab", "#7c4d00",
            "#eb72ff", "#cb9400", "#56ff04", "#05acff", "#6e0022"],
    cascade: "#000000", saved: "#999999",
    measured: "#18697e", target: "#005106", predicted: "#ff4b24", residual: "#6e0388",
  };
  const SHAPE = { shortest: 220, tallest: 300, ratio: 0.47, margin: 44 };
  let box = null;  // the panel being drawn: plotframe.fit's

  const xOf = (f) => plotframe.xOf(box, f);
  const yOf = (db, range) => box.top + box.height * (range.high - db) / (range.high - range.low);
  const hertz = (f) => (f >= 1000 ? `${+(f / 1000).toPrecision(4)} kHz` : `${+f.toPrecision(4)} Hz`);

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
    plotframe.frequencyAxis(svg, box, true);
    const step = range.high - range.low <= 24 ? 3 : range.high - range.low <= 48 ? 6 : 12;
    for (let db = Math.ceil(range.low / step) * step; db <= range.high; db += step) {
      plotframe.levelLine(svg, box, yOf(db, range).toFixed(1), `${db}`, db === 0 ? "zero" : "grid");
    }
    plotframe.levelUnit(svg, box, "dB");
    const hz = element("text", { x: box.left + box.width, y: box.top + box.height + 28, class: "xtick-unit" }, svg);
    hz.textContent = "Hz";
  }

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

  function legendItem(c, range) {
    const item = plotframe.legendItem(c);
    if (clipped(c.db, range)) {
      const mark = document.createElement("span");
      mark.className = "clip-mark";
      mark.textContent = `clipped: beyond ${range.low} to ${range.high} dB`;
      item.append(" ", mark);
    }
    return item;
  }

  // Whether each folding group of a legend is open, once the person has chosen.
  const chosen = new Map();

  // A group of the legend: a plain list, a list under a title, or one the person folds.
  function legendGroup(legend, group, items) {
    const list = document.createElement("ul");
    list.append(...items);
    let node = list;
    if (group.folds) {
      node = document.createElement("details");
      const key = `${legend.id}:${group.name}`;
      node.open = chosen.has(key) ? chosen.get(key) : group.open;
      const summary = document.createElement("summary");
      summary.textContent = group.title;
      node.append(summary, list);
      // A click (or a key) on the summary is the person's; the toggle event fires for the
      // page's own setting too.
      summary.addEventListener("click", () => chosen.set(key, !node.open));
    } else if (group.title) {
      node = document.createElement("div");
      const title = document.createElement("h3");
      title.textContent = group.title;
      node.append(title, list);
    }
    node.classList.add("legend-group");
    node.dataset.group = group.name;
    legend.appendChild(node);
  }

  // Draws a panel: groups is a list of {name, title, folds, open, curves, notes}, each
  // curve {key, label, db, colour, width, dashed, kind}; notes are legend lines without a
  // curve. Each path carries data-curve=key. span: the tallest range in dB. fitRange:
  // {low, high} in Hz, shaded behind the curves and listed in the group named measurement.
  function draw(svg, legend, frequencies, groups, span, fitRange) {
    svg.replaceChildren();
    legend.replaceChildren();
    box = plotframe.fit(svg, SHAPE);
    const all = groups.flatMap((g) => g.curves);
    const range = rangeOf(all.map((c) => c.db), span);
    grid(svg, range);
    if (fitRange) {
      const x1 = Math.max(box.left, xOf(fitRange.low)), x2 = Math.min(box.left + box.width, xOf(fitRange.high));
      element("rect", { x: x1.toFixed(1), y: box.top, width: Math.max(0, x2 - x1).toFixed(1), height: box.height,
                        class: "fit-range" }, svg);
    }
    const clip = plotframe.clipToBox(svg, box);
    for (const c of all) {
      plotframe.curve(svg, {
        d: pathOf(frequencies, c.db, range), stroke: c.colour, "stroke-width": c.width,
        "clip-path": clip, "data-curve": c.key,
        class: `curve${c.dashed ? " dashed" : ""}${c.kind ? ` ${c.kind}` : ""}${clipped(c.db, range) ? " clipped" : ""}`,
      }, c.label);
    }
    for (const group of groups) {
      const items = group.curves.map((c) => legendItem(c, range));
      if (fitRange && group.name === "measurement") {
        const item = document.createElement("li");
        item.dataset.curve = "fit-range";
        const swatch = document.createElement("span");
        swatch.className = "swatch fit-range";
        item.append(swatch, `fit range: ${hertz(fitRange.low)} to ${hertz(fitRange.high)}`);
        items.push(item);
      }
      for (const note of group.notes || []) {
        const item = document.createElement("li");
        item.className = "note";
        item.textContent = note;
        items.push(item);
      }
      if (items.length) legendGroup(legend, group, items);
    }
  }

  // What measurement.js lays over the equaliser: the saved cascade (or null) and the
  // measurement's curves with the fit range (or none); and who is told when the curves
  // are shown anew.
  let shown = null;
  let extra = { saved: null, measurement: [], range: null };
  const listeners = [];

  // The equaliser's bands and cascade, and the MBDRC sections, as the server sent them.
  function show(data) {
    shown = data;
    drawAll(data);
    for (const listener of listeners) listener();
  }

  function overlay(layer) {
    extra = layer;
    if (shown) drawAll(shown);
  }

  function drawAll(data) {
    const eq = data.equaliser;
    const bands = [], eqNotes = [], flat = [];
    for (const band of eq.bands) {
      if (band.zero) { eqNotes.push(`${band.label}: all zeros, no curve`); continue; }
      if (band.flat) { flat.push(band.index); continue; }
      bands.push({
        key: `band-${band.index}`, label: `${band.label}${band.in_use ? "" : " (not in the cascade)"}`,
        db: band.db, colour: COLOURS.bands[band.index % 10], width: 1.5, dashed: !band.in_use,
      });
    }
    if (flat.length) eqNotes.push(`flat (0 dB, not drawn): band ${flat.join(", ")}`);
    const cascade = [{ key: "cascade", label: `cascade of ${eq.bands_in_use} bands`, db: eq.cascade,
                       colour: COLOURS.cascade, width: 2.5, dashed: false }];
    if (extra.saved) cascade.push(extra.saved);
    const measured = extra.measurement.length > 0;
    document.getElementById("eq-title").textContent = `Equaliser: EQ_NBANDS = ${eq.eq_nbands}, ${
      eq.bands_in_use > 0 ? `cascade of bands 0 to ${eq.bands_in_use - 1}` : "no band in use"}`;
    // Beside a measurement the bands fold, until the person opens them.
    draw(document.getElementById("eq-plot"), document.getElementById("eq-legend"), data.frequencies, [
      { name: "cascade", curves: cascade },
      { name: "bands", title: `bands: ${bands.length} drawn`, folds: true, open: !measured, curves: bands,
        notes: eqNotes },
      { name: "measurement", title: "measurement", curves: extra.measurement },
    ], 48, measured ? extra.range : null);

    const sections = [], mbdrcNotes = [], zero = [];
    for (const s of data.mbdrc.sections) {
      if (s.zero) { zero.push(s.index); continue; }
      sections.push({ key: `section-${s.index}`, label: s.label, db: s.db,
                      colour: COLOURS.bands[s.index % 10], width: 1.5, dashed: false });
    }
    if (zero.length) mbdrcNotes.push(`all zeros, no curve: section ${zero.join(", ")}`);
    draw(document.getElementById("mbdrc-plot"), document.getElementById("mbdrc-legend"),
         data.frequencies, [{ name: "sections", curves: sections, notes: mbdrcNotes }], 72, null);
  }

  plotframe.redrawOnResize(["eq-plot", "mbdrc-plot"], () => shown, drawAll);

  return { show, overlay, onShow: (listener) => listeners.push(listener), COLOURS };
})();
