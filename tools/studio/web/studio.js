// The studio page: one mode's values, grouped, edited in their units. Each edit asks the
// server for the curves of the block as it would be; Save asks it to write the file.
// This file wires the parts together: api (requests), status (what the person is told),
// edits (the unsaved edits and their history), values (the list), curves, panels (lint,
// diff, signature), findings (the rules'), conflict (after a 409) and keys.
"use strict";

const state = {
  file: null,     // what api/file answered
  mode: 0,
  revision: "",
  read: {},       // variable name -> value in the file when the page read it
  asked: 0,       // the latest preview or load asked; older previews' answers are dropped
};

const $ = (id) => document.getElementById(id);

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

// Buttons, marks and the status line after any change of the edits.
function refresh() {
  const pending = edits.pending();
  $("save").disabled = !pending;
  $("revert").disabled = !pending;
  $("undo").disabled = !edits.canUndo();
  $("redo").disabled = !edits.canRedo();
  values.markEdited();
  document.body.dataset.edits = `${edits.names().length}`;
  journal.keep(state.mode, state.revision, edits.all, state.read);
}

// A failure that is not about one value: the banner, with the edits kept.
function failed(what, answer) {
  status.problem(what, answer.reply, edits.pending());
}

async function preview() {
  refresh();
  const asked = ++state.asked;
  const answer = await api.preview(state.mode, edits.all);
  if (asked !== state.asked) return;
  const { ok, status: code, reply } = answer;
  values.markInvalid(ok ? null : reply.variable);
  if (!ok) {
    // A value half typed is a 400 shown beside its field; anything else is the server's.
    if (code === 400) status.line(reply.error, "bad");
    else failed("Preview failed", answer);
    return;
  }
  status.clear();
  status.line(edits.pending() ? `unsaved: ${edits.names().join(", ")}` : "");
  for (const [name, value] of Object.entries(reply.values)) values.update(name, value);
  findings.show(reply.findings);
  curves.show(reply.curves);
}

function onEdit(name, value, base) {
  edits.set(name, value, base);
  preview();
}

function onApply() {
  edits.apply();
  preview();
}

// The fields of every variable whose edit the step changed show the edit now in force.
function stepped(before) {
  if (before === null) return;
  const names = new Set([...Object.keys(before), ...edits.names()]);
  for (const name of names) {
    if (before[name] !== edits.all[name]) values.show(name, edits.all[name]);
  }
  preview();
}

const undo = () => stepped(edits.undo());
const redo = () => stepped(edits.redo());

// Loads mode n; kept: edits to lay over the file as it now is (after a 409).
async function loadMode(n, kept) {
  state.asked++;  // a preview still on its way is of the values this load replaces
  const answer = await api.mode(n);
  if (!answer.ok) { failed(`Mode ${n} not loaded`, answer); return false; }
  const { reply } = answer;
  state.mode = n;
  state.revision = reply.revision;
  state.read = {};
  for (const group of reply.groups) {
    for (const variable of group.variables) state.read[variable.name] = variable.value;
  }
  edits.reset(kept);
  values.render(reply.groups, state.file.design_types, { onEdit, onApply });
  values.showEdits(edits.all);
  findings.show(reply.findings);
  curves.show(reply.curves);
  document.body.dataset.mode = `${n}`;
  if (edits.pending()) await preview();
  else refresh();
  return true;
}

async function loadFile() {
  const answer = await api.file();
  if (!answer.ok) { failed("The file could not be read", answer); return false; }
  const { reply } = answer;
  state.file = reply;
  $("file-name").textContent = reply.file;
  document.title = `${reply.file}: smartpa-tune studio`;
  panels.lint(reply);
  panels.signature(reply.signature);
  return true;
}

async function showDiff() {
  const answer = await api.diff($("diff-a").value, $("diff-b").value);
  if (!answer.ok) { failed("The diff could not be made", answer); return; }
  panels.diff(answer.reply);
}

function drop(names) {
  edits.drop(names);
  for (const name of names) values.show(name, undefined);
  preview();
}

// The file changed on disk: read it anew, keep the edits over it, and show them against it.
async function reloadKeeping(message) {
  const read = state.read;
  const kept = { ...edits.all };
  if (!(await loadFile()) || !(await loadMode(state.mode, kept))) return;
  conflict.show(message, read, state.read, drop);
  status.line("the file changed on disk: your edits are kept", "bad");
  await showDiff();
}

async function save() {
  if (!edits.pending()) return;
  await journal.settled();
  let answer = await api.save(state.mode, state.revision, edits.all, null);
  // Edits that bring an error are written only once the person has said so, to the errors named.
  if (answer.status === 422 && answer.reply.consent) {
    if (!findings.confirmErrors(answer.reply.errors)) { status.line("not saved: the edits bring an error", "bad"); return; }
    answer = await api.save(state.mode, state.revision, edits.all, answer.reply.consent);
  }
  const { ok, status: code, reply } = answer;
  if (code === 409) { await reloadKeeping(reply.error); return; }
  if (!ok) {
    values.markInvalid(reply.variable);
    failed("Not saved", answer);
    return;
  }
  conflict.close();
  status.clear();
  if (reply.saved) {
    $("saved-message").textContent = reply.message;
    await signing.show();
    $("saved").hidden = false;
  }
  await loadFile();
  await loadMode(state.mode);
  await showDiff();
  status.line(reply.saved ? "saved" : reply.message, "good");
  document.body.dataset.saved = reply.revision;
}

// Edits an earlier page kept (journal.js), laid over the file as it now is, and shown
// against it in the conflict panel when it changed since they were made.
async function takeBack(kept) {
  $("mode").value = `${kept.mode}`;
  conflict.close();
  if (!(await loadMode(kept.mode, kept.edits))) return;
  if (kept.revision !== state.revision) {
    conflict.show("the file changed since these edits were made", kept.read, state.read, drop);
  }
}

async function start() {
  if (!(await loadFile())) return;
  const modes = state.file.modes;
  if (modes === 0) { status.line("the file has no section that loads; lint shows why", "bad"); return; }
  fillModes($("mode"), modes, 0);
  fillModes($("diff-a"), modes, 0);
  fillModes($("diff-b"), modes, Math.min(1, modes - 1));
  await loadMode(0);
  await showDiff();
  $("mode").addEventListener("change", async () => {
    const n = Number($("mode").value);
    if (edits.pending() && !window.confirm("Drop the edits not saved?")) {
      $("mode").value = `${state.mode}`;
      return;
    }
    conflict.close();
    if (await loadMode(n)) status.line("");
  });
  $("diff-a").addEventListener("change", showDiff);
  $("diff-b").addEventListener("change", showDiff);
  $("save").addEventListener("click", save);
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redo);
  // Revert drops every edit as one step of the history, which Undo brings back.
  $("revert").addEventListener("click", () => {
    conflict.close();
    stepped(edits.clear());
  });
  keys.bind({ save, undo, redo });
  signing.bind(() => state.revision, loadFile);
  journal.offer(takeBack, () => ({ mode: state.mode, revision: state.revision, edits: edits.all, read: state.read }));
  // Leaving (closing, reloading, another address) with edits not saved asks first.
  window.addEventListener("beforeunload", (event) => {
    if (!edits.pending()) return;
    event.preventDefault();
    event.returnValue = "";
  });
  document.body.dataset.ready = "yes";
}

start();
