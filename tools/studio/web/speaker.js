// The speaker's panel: the cone's excursion and the coil's power of the mode's speaker
// (smartpa-tune studio --speaker PROFILE), flat and with the equaliser as edited, on
// logarithmic axes, with the findings of the rules that use the profile. The server
// sends every value; without a profile that plays the mode the panel is hidden. As the
// equaliser's plots, each is drawn at the size it is shown, one unit a pixel, so that its
// text keeps its size at every width, and again when its width changes.
"use strict";

const speaker = (() => {
  const SVG = "http://www.w3.org/2000/svg";
  let box = { left: 44, top: 10, width: 586, height: 200 };  // the plot being drawn
  const LOWEST = 20, HIGHEST = 24000;
  let panel = null;
  let shown = null;  // the reply drawn last

  function element(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    if (parent) parent.appendChild(node);
    return node;
  }

  function html(name, attributes, text) {
    const node = document.createElement(name);
    Object.assign(node, attributes);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The picture as wide as it is shown: the axes' text then has its CSS size in pixels.
  function fit(svg) {
    const width = Math.round(svg.getBoundingClientRect().width) || 640;
    const height = Math.round(Math.min(260, Math.max(200, width * 0.375)));
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    box = { left: 44, top: 10, width: width - 54, height: height - 40 };
  }

  const xOf = (f) => box.left + box.width * Math.log(f / LOWEST) / Math.log(HIGHEST / LOWEST);

  // The panel, once, below the equaliser's.
  function panelOf() {
    if (panel) return panel;
    panel = html("div", { className: "panel speaker", id: "speaker-panel" });
    panel.append(html("h2", { id: "speaker-title" }, "Speaker"),
                 html("p", { id: "speaker-caveat", className: "note" }),
                 element("svg", { id: "speaker-excursion", class: "plot", role: "img" }),
                 html("ul", { id: "speaker-excursion-legend", className: "legend" }),
                 element("svg", { id: "speaker-power", class: "plot", role: "img" }),
                 html("ul", { id: "speaker-power-legend", className: "legend" }),
                 html("ul", { id: "speaker-findings", className: "findings" }));
    document.getElementById("eq-plot").closest(".panel").after(panel);
    const resized = new ResizeObserver(() => {
      const stale = ["speaker-excursion", "speaker-power"].some((id) => {
        const svg = document.getElementById(id);
        return Math.round(svg.getBoundingClientRect().width) !== svg.viewBox.baseVal.width;
      });
      if (shown && stale) show(shown);
    });
    for (const id of ["speaker-excursion", "speaker-power"]) resized.observe(document.getElementById(id));
    return panel;
  }

  // Whole decades around the curves, four at most.
  function decadesOf(series) {
    let top = -Infinity, bottom = Infinity;
    for (const values of series) {
      for (const v of values) {
        if (!(v > 0)) continue;
        top = Math.max(top, Math.log10(v));
        bottom = Math.min(bottom, Math.log10(v));
      }
    }
    const high = Math.ceil(top + 0.05);
    return { low: Math.min(Math.max(Math.floor(bottom - 0.05), high - 4), high - 1), high };
  }

  function plot(svg, legend, frequencies, list, unit) {
    svg.replaceChildren();
    legend.replaceChildren();
    fit(svg);
    const range = decadesOf(list.map((c) => c.values));
    const yOf = (v) => box.top + box.height * (range.high - Math.log10(v)) / (range.high - range.low);
    element("rect", { x: box.left, y: box.top, width: box.width, height: box.height, class: "frame" }, svg);
    for (let decade = 10; decade <= 10000; decade *= 10) {
      for (const m of [1, 2, 5]) {
        const f = decade * m;
        if (f < LOWEST || f > HIGHEST) continue;
        const x = xOf(f).toFixed(1);
        element("line", { x1: x, x2: x, y1: box.top, y2: box.top + box.height, class: "grid" }, svg);
        element("text", { x, y: box.top + box.height + 14, class: "xtick" }, svg).textContent =
          f >= 1000 ? `${f / 1000}k` : `${f}`;
      }
    }
    for (let d = range.low; d <= range.high; d++) {
      for (const m of [1, 2, 5]) {
        const v = m * 10 ** d;
        if (Math.log10(v) > range.high + 1e-9) break;
        const y = yOf(v).toFixed(1);
        element("line", { x1: box.left, x2: box.left + box.width, y1: y, y2: y, class: "grid" }, svg);
        element("text", { x: box.left - 4, y: Number(y) + 4, class: "ytick" }, svg).textContent = `${Number(v.toPrecision(3))}`;
      }
    }
    element("text", { x: 4, y: box.top + 10, class: "ytick-unit" }, svg).textContent = unit;
    const clip = `${svg.id}-clip`;
    element("rect", { x: box.left, y: box.top, width: box.width, height: box.height },
            element("clipPath", { id: clip }, svg));
    for (const c of list) {
      let d = "";
      c.values.forEach((v, i) => {
        const y = v > 0 ? Math.min(Math.max(yOf(v), box.top - 20), box.top + box.height + 20) : box.top + box.height + 20;
        d += `${i ? " L" : "M"}${xOf(frequencies[i]).toFixed(1)} ${y.toFixed(1)}`;
      });
      const path = element("path", { d, stroke: c.colour, "stroke-width": c.width, "clip-path": `url(#${clip})`,
                                     "data-curve": c.key, class: `curve${c.dashed ? " dashed" : ""}` }, svg);
      element("title", {}, path).textContent = c.label;
      const swatch = html("span", { className: `swatch${c.dashed ? " dashed" : ""}` });
      swatch.style.borderColor = c.colour;
      const item = html("li");
      item.dataset.curve = c.key;
      item.append(swatch, c.label);
      legend.appendChild(item);
    }
  }

  const constant = (n, v) => new Array(n).fill(v);
  const figure = (v) => Number(v.toPrecision(3));

  // The speaker of a mode or preview reply, or null: no profile plays the mode.
  function show(data) {
    if (!data) {
      shown = null;
      if (panel) panel.hidden = true;
      return;
    }
    shown = data;
    const p = panelOf();
    p.hidden = false;
    const n = data.frequencies.length;
    document.getElementById("speaker-title").textContent =
      `Speaker of ${data.profile}: a sine peaking at ${data.level_dbfs} dBFS (${figure(data.peak_v)} V)`;
    document.getElementById("speaker-caveat").textContent = `${data.caveat[0].toUpperCase()}${data.caveat.slice(1)}.`;
    const noise = data.pink_noise;
    plot(document.getElementById("speaker-excursion"), document.getElementById("speaker-excursion-legend"),
         data.frequencies, [
           { key: "flat-excursion", label: "flat cascade, peak excursion", values: data.flat_excursion_mm,
             colour: "#8a8a8a", width: 1.5, dashed: true },
           { key: "excursion", label: "with the equaliser", values: data.excursion_mm, colour: "#000", width: 2.2 },
           { key: "xmax", label: `Xmax ${figure(data.xmax_mm)} mm`, values: constant(n, data.xmax_mm),
             colour: "#d62728", width: 1.2, dashed: true },
         ], "mm");
    document.getElementById("speaker-excursion-legend").appendChild(html("li", { className: "note" },
      `pink noise, crest factor 2: ${figure(noise.rms_excursion_mm)} mm RMS (flat ${figure(noise.flat_rms_excursion_mm)} mm)`));
    plot(document.getElementById("speaker-power"), document.getElementById("speaker-power-legend"),
         data.frequencies, [
           { key: "flat-power", label: "flat cascade, coil power", values: data.flat_power_w, colour: "#8a8a8a",
             width: 1.5, dashed: true },
           { key: "power", label: "with the equaliser", values: data.power_w, colour: "#000", width: 2.2 },
           { key: "rating", label: `rated ${figure(data.power_rating_w)} W, for pink noise`,
             values: constant(n, data.power_rating_w), colour: "#d62728", width: 1.2, dashed: true },
         ], "W");
    document.getElementById("speaker-power-legend").appendChild(html("li", { className: "note" },
      `pink noise, crest factor 2: ${figure(noise.power_w)} W (flat ${figure(noise.flat_power_w)} W)`));
    const list = document.getElementById("speaker-findings");
    list.replaceChildren();
    for (const line of data.findings) list.appendChild(html("li", { className: "finding warning" }, line));
    for (const d of data.declared) {
      list.appendChild(html("li", { className: "declared" }, `${d.variable} = ${d.text}, as ${data.profile} declares it`));
    }
  }

  return { show };
})();
