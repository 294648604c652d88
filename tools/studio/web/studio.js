// The studio page: one mode's values, grouped, edited in their units. Each edit asks the
// server for the curves of the block as it would be; Save asks it to write the file.
"use strict";

const state = {
  file: null,       // what api/file answered
  mode: 0,
  revision: "",
  edits: {},        // variable name -> value in units, not yet saved
  asked: 0,         // the latest preview asked; older answers are dropped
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

// The inputs of one variable: one for the whole value, or one per filter section.
function inputsFor(variable, row) {
  const td = document.createElement("td");
  row.appendChild(td);
  const parts = variable.sections || [variable.value];
  const inputs = parts.map((part, k) => {
    const wrap = document.createElement("label");
    wrap.className = "part";
    if (variable.sections) {
      const label = document.createElement("span");
      label.className = "part-label";
      label.textContent = `${variable.name.startsWith("EQ_") ? "band" : "section"} ${variable.first_section + k}`;
      wrap.appendChild(label);
    }
    const input = document.createElement("input");
    input.type = "text";
    input.value = part;
    input.spellcheck = false;
    input.dataset.variable = variable.name;
    if (variable.sections) input.dataset.section = `${variable.first_section + k}`;
    wrap.appendChild(input);
    td.appendChild(wrap);
    return input;
  });
  const stored = document.createElement("div");
  stored.className = "stored";
  td.appendChild(stored);
  for (const input of inputs) {
    input.addEventListener("input", () => {
      const value = inputs.map((i) => i.value).join("; ");
      if (value === variable.value) delete state.edits[variable.name];
      else state.edits[variable.name] = value;
      row.classList.toggle("edited", variable.name in state.edits);
      preview();
    });
  }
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
  for (const [name, value] of Object.entries(reply.values)) {
    const stored = document.querySelector(`tr[data-variable="${CSS.escape(name)}"] .stored`);
    if (stored) stored.textContent = value === state.edits[name] ? "" : `stored as ${value}`;
  }
  curves.show(reply.curves);
}

async function loadMode(n) {
  const { ok, reply } = await api.mode(n);
  if (!ok) { status(reply.error, "bad"); return; }
  state.mode = n;
  state.revision = reply.revision;
  state.edits = {};
  editsPending();
  showValues(reply.groups);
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
