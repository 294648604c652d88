// The studio page: one mode's values, grouped, edited in their units. Each edit asks the
// server for the curves of the block as it would be; Save asks it to write the file.
"use strict";

const state = {
  file: null,       // what api/file answered
  mode: 0,
  revision: "",
  edits: {},        // variable name -> value in units, not yet saved
  asked: 0,         // the latest preview or load asked; older previews' answers are dropped
  findings: [],     // the rules' findings on the block as the edits would make it
};

const $ = (id) => document.getElementById(id);

function status(text, kind) {
  const line = $("status");
  line.textContent = text;
  line.className = kind || "";
}

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function fillModes(select, count, chosen) {
  select.replaceChildren();
  for (let n = 0; n < count; n++) {
    const option = document.createElement("option");
    option.value = `${n}`;
    option.textContent = `${n}`;
    select.appendChild(option);
  }
  select.value = `${chosen}`;
}

function showLint(file) {
  $("verdict").textContent = file.verdict === "clean" ? "clean" : `${file.verdict}: ${file.findings.length}`;
  $("verdict").className = `verdict ${file.verdict === "clean" ? "good" : "bad"}`;
  const body = $("lint").tBodies[0];
  body.replaceChildren();
  for (const finding of file.findings) {
    const row = body.insertRow();
    cell(row, `${finding.line}`, "line");
    cell(row, finding.source, "source");
    cell(row, finding.text, "finding");
  }
}

// The text form of a design from the page's fields: the units format's own syntax.
function designText(type, fields) {
  if (type.type === "flat") return "flat";
  let text = `${type.type} ${fields.frequency.value.trim()} Hz`;
  if (type.gain) {
    const gain = fields.gain.value.trim();
    text += ` ${gain.startsWith("-") || gain.startsWith("+") ? gain : `+${gain}`} dB`;
  }
  return `${text} ${type.slope && fields.shape.value === "slope" ? "slope" : "Q"} ${fields.q.value.trim()}`;
}

// The fields of one section's design (type, f, gain, Q or slope), kept beside its text:
// a field edited rewrites the text; "coefficients" leaves the text as it is.
function designFields(text, design, onEdit) {
  const wrap = document.createElement("span");
  wrap.className = "design";
  const type = document.createElement("select");
  type.className = "design-type";
  for (const name of ["coefficients", ...state.file.design_types.map((t) => t.type)]) {
    const option = document.createElement("option");
    option.value = option.textContent = name;
    type.appendChild(option);
  }
  const field = (name, unit, size) => {
    const label = document.createElement("label");
    label.className = `design-field ${name}`;
    const input = document.createElement("input");
    input.type = "text";
    input.size = size;
    input.dataset.field = name;
    label.append(input, unit ? ` ${unit}` : "");
    return { label, input };
  };
  const frequency = field("frequency", "Hz", 5);
  const gain = field("gain", "dB", 3);
  const shape = document.createElement("select");
  shape.className = "design-shape";
  for (const name of ["Q", "slope"]) {
    const option = document.createElement("option");
    option.value = name === "Q" ? "q" : "slope";
    option.textContent = name;
    shape.appendChild(option);
  }
  const q = field("q", "", 4);
  const qLabel = document.createElement("span");
  qLabel.textContent = "Q";
  q.label.prepend(qLabel, " ");
  const fields = { frequency: frequency.input, gain: gain.input, q: q.input, shape };
  wrap.append(type, frequency.label, gain.label, shape, q.label);

  const typeOf = () => state.file.design_types.find((t) => t.type === type.value);
  const layout = () => {
    const t = typeOf();
    frequency.label.hidden = !t || !t.frequency;
    gain.label.hidden = !t || !t.gain;
    shape.hidden = !t || !t.slope;
    qLabel.hidden = !t || t.slope;
    q.label.hidden = !t || !t.q;
  };
  const fill = (d) => {
    type.value = d ? d.type : "coefficients";
    if (d && d.type !== "flat") {
      frequency.input.value = `${d.frequency}`;
      gain.input.value = `${d.gain}`;
      shape.value = d.slope > 0 ? "slope" : "q";
      q.input.value = `${d.slope > 0 ? d.slope : d.q}`;
    }
    layout();
  };
  fill(design);
  const edited = () => {
    const t = typeOf();
    if (!t) return;
    if (t.type !== "flat" && !frequency.input.value) {  // a type picked for coefficients
      frequency.input.value = "1000";
      gain.input.value = "0";
      q.input.value = "0.7071";
    }
    layout();
    text.value = designText(t, fields);
    onEdit();
  };
  type.addEventListener("change", edited);
  shape.addEventListener("change", edited);
  for (const input of [frequency.input, gain.input, q.input]) input.addEventListener("input", edited);
  return { wrap, fill, owns: (node) => wrap.contains(node) };
}

// The inputs of one variable: one for the whole value, or one per filter section, each
// section with its design's fields.
function inputsFor(variable, row) {
  const td = document.createElement("td");
  row.appendChild(td);
  const parts = variable.sections || [variable.value];
  const texts = [];
  const designs = [];
  const onEdit = () => {
    const value = texts.map((i) => i.value).join("; ");
    if (value === variable.value) delete state.edits[variable.name];
    else state.edits[variable.name] = value;
    row.classList.toggle("edited", variable.name in state.edits);
    preview();
  };
  parts.forEach((part, k) => {
    const line = document.createElement("div");
    line.className = "part";
    const input = document.createElement("input");
    input.type = "text";
    input.value = part;
    input.spellcheck = false;
    input.className = "value";
    input.dataset.variable = variable.name;
    input.addEventListener("input", onEdit);
    texts.push(input);
    if (variable.sections) {
      const number = variable.first_section + k;
      const label = document.createElement("span");
      label.className = "part-label";
      label.textContent = variable.count > 5 ? `${variable.name.startsWith("EQ_") ? "band" : "section"} ${number}` : "";
      input.dataset.section = `${number}`;
      line.dataset.section = `${number}`;
      const design = designFields(input, variable.designs[k], onEdit);
      designs.push(design);
      line.append(label, design.wrap, input);
    } else {
      line.append(input);
    }
    td.appendChild(line);
  });
  const stored = document.createElement("div");
  stored.className = "stored";
  td.appendChild(stored);
  // After a preview: the stored value, and the design fields of sections typed as text.
  row.studioUpdate = (answer) => {
    stored.textContent = answer.value === state.edits[variable.name] ? "" : `stored as ${answer.value}`;
    designs.forEach((design, k) => {
      if (!design.owns(document.activeElement)) design.fill(answer.designs[k]);
    });
  };
}

function showValues(groups) {
  const root = $("values");
  root.replaceChildren();
  for (const group of groups) {
    const details = document.createElement("details");
    details.open = group.name === "Equaliser" || group.name === "MBDRC";
    details.dataset.group = group.name;
    const summary = document.createElement("summary");
    summary.textContent = `${group.name} (${group.variables.length})`;
    details.appendChild(summary);
    const table = document.createElement("table");
    table.className = "values";
    for (const variable of group.variables) {
      const row = table.insertRow();
      row.dataset.variable = variable.name;
      const name = cell(row, variable.name, "name");
      name.title = `${variable.encoding}, ${variable.count} ${variable.count === 1 ? "word" : "words"}`;
      inputsFor(variable, row);
      const where = cell(row, variable.line ? `line ${variable.line}` : "default", "where");
      if (variable.findings) {
        row.classList.add("has-finding");
        for (const text of variable.findings) {
          const finding = document.createElement("div");
          finding.className = "finding";
          finding.textContent = text;
          where.appendChild(finding);
        }
      }
    }
    details.appendChild(table);
    root.appendChild(details);
  }
}

// The findings of the rules of meaning on the block as it would be: each beside the rows
// of its variable, and a count beside Save, so errors are seen before saving.
function showRuleFindings(findings) {
  state.findings = findings;
  for (const old of document.querySelectorAll(".rule-finding")) old.remove();
  for (const row of document.querySelectorAll("tr.has-rule-finding")) row.classList.remove("has-rule-finding");
  for (const finding of findings) {
    for (const name of finding.rows) {
      const row = document.querySelector(`tr[data-variable="${CSS.escape(name)}"]`);
      if (!row) continue;
      row.classList.add("has-rule-finding");
      const note = document.createElement("div");
      note.className = `finding rule-finding ${finding.severity}`;
      note.textContent = finding.text;
      row.querySelector("td.where").appendChild(note);
    }
  }
  const errors = findings.filter((f) => f.severity === "error").length;
  const warnings = findings.length - errors;
  const summary = $("rules");
  summary.textContent = findings.length === 0 ? "" :
    `${errors} ${errors === 1 ? "error" : "errors"}, ${warnings} ${warnings === 1 ? "warning" : "warnings"}`;
  summary.className = errors ? "bad" : "";
  summary.title = errors ? "smartpa-sign sign refuses a file with an error" : "";
}

function editsPending() {
  const pending = Object.keys(state.edits).length > 0;
  $("save").disabled = !pending;
  $("revert").disabled = !pending;
  return pending;
}

function markError(reply) {
  for (const row of document.querySelectorAll("tr.invalid")) row.classList.remove("invalid");
  if (reply.variable) {
    const row = document.querySelector(`tr[data-variable="${CSS.escape(reply.variable)}"]`);
    if (row) row.classList.add("invalid");
  }
}

async function preview() {
  editsPending();
  const asked = ++state.asked;
  const { ok, reply } = await api.preview(state.mode, state.edits);
  if (asked !== state.asked) return;
  markError(ok ? {} : reply);
  if (!ok) { status(reply.error, "bad"); return; }
  status(Object.keys(state.edits).length ? `unsaved: ${Object.keys(state.edits).join(", ")}` : "");
  for (const [name, answer] of Object.entries(reply.values)) {
    const row = document.querySelector(`tr[data-variable="${CSS.escape(name)}"]`);
    if (row && row.studioUpdate) row.studioUpdate(answer);
  }
  showRuleFindings(reply.findings);
  curves.show(reply.curves);
}

async function loadMode(n) {
  state.asked++;  // a preview still on its way is of the values this load replaces
  const { ok, reply } = await api.mode(n);
  if (!ok) { status(reply.error, "bad"); return; }
  state.mode = n;
  state.revision = reply.revision;
  state.edits = {};
  editsPending();
  showValues(reply.groups);
  showRuleFindings(reply.findings);
  curves.show(reply.curves);
  document.body.dataset.mode = `${n}`;
}

async function loadFile() {
  const { ok, reply } = await api.file();
  if (!ok) { status(reply.error, "bad"); return false; }
  state.file = reply;
  $("file-name").textContent = reply.file;
  document.title = `${reply.file}: smartpa-tune studio`;
  showLint(reply);
  return true;
}

async function showDiff() {
  const body = $("diff").tBodies[0];
  body.replaceChildren();
  const { ok, reply } = await api.diff($("diff-a").value, $("diff-b").value);
  if (!ok) { status(reply.error, "bad"); return; }
  if (!reply.differences.length) {
    cell(body.insertRow(), "the two modes give the same block", "note");
    return;
  }
  for (const d of reply.differences) {
    const row = body.insertRow();
    cell(row, d.name, "name");
    cell(row, `- ${d.a}`, "from");
    const to = body.insertRow();
    cell(to, "", "name");
    cell(to, `+ ${d.b}`, "to");
  }
}

async function save() {
  const errors = state.findings.filter((f) => f.severity === "error");
  if (errors.length && !window.confirm(`${errors.map((f) => f.text).join("\n\n")}\n\n` +
      "smartpa-sign sign refuses a file with an error. Save anyway?")) {
    return;
  }
  const { ok, status: code, reply } = await api.save(state.mode, state.revision, state.edits);
  if (!ok) {
    markError(reply);
    status(code === 409 ? reply.error : `not saved: ${reply.error}`, "bad");
    return;
  }
  if (reply.saved) {
    $("saved-message").textContent = reply.message;
    $("sign-command").textContent = reply.sign_command;
    $("saved").hidden = false;
  }
  status(reply.saved ? "saved" : reply.message, "good");
  await loadFile();
  await loadMode(state.mode);
  await showDiff();
  document.body.dataset.saved = reply.revision;
}

async function start() {
  if (!(await loadFile())) return;
  const modes = state.file.modes;
  if (modes === 0) { status("the file has no section that loads; lint shows why", "bad"); return; }
  fillModes($("mode"), modes, 0);
  fillModes($("diff-a"), modes, 0);
  fillModes($("diff-b"), modes, Math.min(1, modes - 1));
  await loadMode(0);
  await showDiff();
  $("mode").addEventListener("change", async () => {
    const n = Number($("mode").value);
    if (editsPending() && !window.confirm("Drop the edits not saved?")) {
      $("mode").value = `${state.mode}`;
      return;
    }
    await loadMode(n);
    status("");
  });
  $("diff-a").addEventListener("change", showDiff);
  $("diff-b").addEventListener("change", showDiff);
  $("save").addEventListener("click", save);
  $("revert").addEventListener("click", () => loadMode(state.mode).then(() => status("")));
  document.body.dataset.ready = "yes";
}

start();
