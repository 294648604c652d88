// The speaker's panel: the cone's excursion and the coil's power of the mode's speaker
// (smartpa-tune studio --speaker PROFILE), flat and with the equaliser as edited, on
// logarithmic axes, with the findings of the rules that use the profile. The server
// sends every value; without a profile that plays the mode the panel is hidden. As the
// equaliser's plots, each is drawn at the size it is shown (plotframe.js), and again when
// its width changes.
"use strict";

const speaker = (() => {
  const { element } = plotframe;
  const SHAPE = { shortest: 200, tallest: 260, ratio: 0.375, margin: 40 };
  let panel = null;
  let shown = null;  // the reply drawn last

  function html(name, attributes, text) {
    const node = document.createElement(name);
    Object.assign(node, attributes);
    if (text !== undefined) node.textContent = text;
    return node;
  }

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
    plotframe.redrawOnResize(["speaker-excursion", "speaker-power"], () => shown, show);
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
    const box = plotframe.fit(svg, SHAPE);
    const range = decadesOf(list.map((c) => c.values));
    const yOf = (v) => box.top + box.height * (range.high - Math.log10(v)) / (range.high - range.low);
    plotframe.frequencyAxis(svg, box, false);
    for (let d = range.low; d <= range.high; d++) {
      for (const m of [1, 2, 5]) {
        const v = m * 10 ** d;
        if (Math.log10(v) > range.high + 1e-9) break;
        plotframe.levelLine(svg, box, yOf(v).toFixed(1), `${Number(v.toPrecision(3))}`, "grid");
      }
    }
    plotframe.levelUnit(svg, box, unit);
    const clip = plotframe.clipToBox(svg, box);
    for (const c of list) {
      let d = "";
      c.values.forEach((v, i) => {
        const y = v > 0 ? Math.min(Math.max(yOf(v), box.top - 20), box.top + box.height + 20) : box.top + box.height + 20;
        d += `${i ? " L" : "M"}${plotframe.xOf(box, frequencies[i]).toFixed(1)} ${y.toFixed(1)}`;
      });
      plotframe.curve(svg, { d, stroke: c.colour, "stroke-width": c.width, "clip-path": clip,
                             "data-curve": c.key, class: `curve${c.dashed ? " dashed" : ""}` }, c.label);
      legend.appendChild(plotframe.legendItem(c));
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
