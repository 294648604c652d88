// What every plot of the page is drawn on: an SVG as wide as it is shown, one unit a
// pixel, so that its text keeps its size at every width, over 20 Hz to 24 kHz on a log
// axis; and the pieces each plot draws alike. Each plot gives its own heights and its
// own level axis.
"use strict";

const plotframe = (() => {
  const SVG = "http://www.w3.org/2000/svg";
  const LOWEST = 20, HIGHEST = 24000;

  function element(name, attributes, parent) {
    const node = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    if (parent) parent.appendChild(node);
    return node;
  }

  // The picture as wide as it is shown, its height width * ratio within shortest to
  // tallest; margin is the height outside the box (its top and the labels below it).
  // The box the curves are drawn in.
  function fit(svg, { shortest, tallest, ratio, margin }) {
    const width = Math.round(svg.getBoundingClientRect().width) || 640;
    const height = Math.round(Math.min(tallest, Math.max(shortest, width * ratio)));
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    return { left: 44, top: 10, width: width - 54, height: height - margin };
  }

  const xOf = (box, f) => box.left + box.width * Math.log(f / LOWEST) / Math.log(HIGHEST / LOWEST);

  // The box's frame and a labelled line at each 1, 2 and 5 of a decade; with minor, an
  // unlabelled line at each other whole multiple too.
  function frequencyAxis(svg, box, minor) {
    element("rect", { x: box.left, y: box.top, width: box.width, height: box.height, class: "frame" }, svg);
    for (let decade = 10; decade <= 10000; decade *= 10) {
      for (let m = 1; m <= 9; m++) {
        const f = decade * m;
        const major = m === 1 || m === 2 || m === 5;
        if (f < LOWEST || f > HIGHEST || !(major || minor)) continue;
        const x = xOf(box, f).toFixed(1);
        element("line", { x1: x, x2: x, y1: box.top, y2: box.top + box.height, class: major ? "grid" : "minor" }, svg);
        if (major) {
          element("text", { x, y: box.top + box.height + 14, class: "xtick" }, svg).textContent =
            f >= 1000 ? `${f / 1000}k` : `${f}`;
        }
      }
    }
  }

  // A level's line across the box at y (its text), labelled at the left.
  function levelLine(svg, box, y, label, className) {
    element("line", { x1: box.left, x2: box.left + box.width, y1: y, y2: y, class: className }, svg);
    element("text", { x: box.left - 4, y: Number(y) + 4, class: "ytick" }, svg).textContent = label;
  }

  // The level axis's unit, above its labels.
  function levelUnit(svg, box, unit) {
    element("text", { x: 4, y: box.top + 10, class: "ytick-unit" }, svg).textContent = unit;
  }

  // The box as a clip path of svg; its url, for the curves' clip-path.
  function clipToBox(svg, box) {
    const clip = `${svg.id}-clip`;
    element("rect", { x: box.left, y: box.top, width: box.width, height: box.height },
            element("clipPath", { id: clip }, svg));
    return `url(#${clip})`;
  }

  // A curve's path, titled with its label for the pointer.
  function curve(svg, attributes, label) {
    const path = element("path", attributes, svg);
    element("title", {}, path).textContent = label;
    return path;
  }

  // A curve's legend line: its swatch, drawn as the curve is, and its label.
  function legendItem(c) {
    const item = document.createElement("li");
    item.dataset.curve = c.key;
    const swatch = document.createElement("span");
    swatch.className = `swatch${c.dashed ? " dashed" : ""}${c.kind ? ` ${c.kind}` : ""}`;
    swatch.style.borderColor = c.colour;
    item.append(swatch, c.label);
    return item;
  }

  // Calls redraw with what current() gives, when there is something, once the width of a
  // plot of ids is no longer the one it was drawn at (the window, a column that wraps).
  function redrawOnResize(ids, current, redraw) {
    const resized = new ResizeObserver(() => {
      const shown = current();
      if (!shown) return;
      const stale = ids.some((id) => {
        const svg = document.getElementById(id);
        return Math.round(svg.getBoundingClientRect().width) !== svg.viewBox.baseVal.width;
      });
      if (stale) redraw(shown);
    });
    for (const id of ids) resized.observe(document.getElementById(id));
  }

  return { element, fit, xOf, frequencyAxis, levelLine, levelUnit, clipToBox, curve, legendItem, redrawOnResize };
})();
