// A measurement and a target beside the equaliser, and the Fit button. The files' text
// goes to the server inside each request, which parses it with fit's own code; the page
// keeps the text and draws what the server answers: the saved cascade (a ghost beside
// the edited one, while there are edits), and the measured, target, predicted and
// residual curves of the block as edited.
"use strict";

const measurement = (() => {
  const $ = (id) => document.getElementById(id);
  let measured = null;  // {name, text}
  let target = null;
  let asked = 0;        // the latest request; older answers are dropped
  let fits = 0;

  function message(text, kind) {
    const node = $("measure-message");
    node.textContent = text;
    node.className = kind || "";
  }

  function body() {
    const words = $("target-words").value.trim();
    return {
      mode: state.mode, edits: edits.all, measured, target,
      target_words: target || !words ? null : words,
      range: $("fit-range").value.trim() || null,
      level: $("fit-level").value.trim() === "" ? null : $("fit-level").value,
    };
  }

  function curvesOf(reply) {
    const list = [];
    if (edits.pending()) {
      list.push({ key: "saved-cascade", kind: "ghost", label: "saved cascade (as the file has it)",
                  db: reply.saved_cascade, colour: "#000", width: 3, dashed: false });
    }
    const m = reply.measurement;
    if (m) {
      list.push(
        { key: "measured", kind: "measured", label: `measured (median ${m.level.toFixed(1)} dB shown at 0 dB)`,
          db: m.measured, colour: "#8a8a8a", width: 1.5, dashed: false },
        { key: "target", kind: "target", label: `target: ${m.target_name} (at the fit's level)`,
          db: m.target, colour: "#2e8b57", width: 2, dashed: true },
        { key: "predicted", kind: "predicted", label: "predicted: measured + cascade",
          db: m.predicted, colour: "#c00000", width: 2.2, dashed: false },
        { key: "residual", kind: "residual", label: "residual: predicted - target",
          db: m.residual, colour: "#6a3d9a", width: 1.2, dashed: false });
    }
    return list;
  }

  // Asks for the curves of the block as now edited; runs whenever the equaliser is redrawn.
  async function refresh() {
    const mine = ++asked;
    if (!measured && !edits.pending()) { curves.overlay([]); return; }
    const answer = await api.measurement(body());
    if (mine !== asked) return;
    if (!answer.ok) {
      curves.overlay([]);
      message(answer.reply.error, "bad");
      return;
    }
    curves.overlay(curvesOf(answer.reply));
    document.body.dataset.measurementCurves = `${answer.reply.measurement ? 4 : 0}`;
  }

  async function read(input) {
    const file = input.files[0];
    return file ? { name: file.name, text: await file.text() } : null;
  }

  // A file picked: sent at once, so a broken or too large one is told now, and dropped.
  async function pick(input, which) {
    const file = await read(input);
    if (which === "measured") measured = file; else target = file;
    message("");
    await refresh();
    if ($("measure-message").className === "bad") {
      if (which === "measured") measured = null; else target = null;
      input.value = "";
      await refresh();
      document.body.dataset.measurementRefused = which;
      return;
    }
    $("fit").disabled = !measured;
    if (file) message(`${which} ${file.name}: ${file.text.split("\n").length - file.text.endsWith("\n")} lines`, "good");
  }

  async function fit() {
    // The server reads a number's text as the tools read a decimal option.
    const number = (id) => ($(id).value.trim() === "" ? null : $(id).value);
    const request = { ...body(), bands: $("fit-bands").value.trim() || null, max_boost: number("fit-max-boost"),
                      max_cut: number("fit-max-cut"), q_range: $("fit-q-range").value.trim() || null,
                      types: $("fit-types").value.trim() || null };
    $("fit").disabled = true;
    const answer = await api.fit(request);
    $("fit").disabled = !measured;
    if (!answer.ok) { message(answer.reply.error, "bad"); return; }
    $("fit-report").textContent = answer.reply.report;
    message(`fitted: RMS ${answer.reply.rms_before.toFixed(2)} dB before, ${
      answer.reply.rms_after.toFixed(2)} dB after; the bands are edits now (Save writes them)`, "good");
    // The two arrays become edits like any other, one step for Undo: shown, previewed, saved.
    edits.setAll(answer.reply.edits, state.read);
    for (const name of Object.keys(answer.reply.edits)) values.show(name, edits.all[name]);
    document.body.dataset.fitted = `${++fits}`;
    await preview();
  }

  function start() {
    $("measured-file").addEventListener("change", () => pick($("measured-file"), "measured"));
    $("target-file").addEventListener("change", () => pick($("target-file"), "target"));
    $("target-words").addEventListener("change", refresh);
    $("fit-range").addEventListener("change", refresh);
    $("fit-level").addEventListener("change", refresh);
    $("fit").addEventListener("click", fit);
    curves.onShow(refresh);
  }

  return { start };
})();

measurement.start();
