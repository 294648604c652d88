// The edits not yet saved (variable name -> value in units, as decode prints it) and
// their history for undo and redo. Typing in one field makes one step until another
// field is edited, a second passes, or Enter applies the field.
"use strict";

const edits = (() => {
  const STEP_MS = 1000;
  let current = {};
  let past = [];
  let future = [];
  let lastName = null;
  let lastTime = 0;

  const copy = (e) => ({ ...e });

  function record(name) {
    const now = Date.now();
    if (name === null || name !== lastName || now - lastTime > STEP_MS) {
      past.push(copy(current));
      future = [];
    }
    lastName = name;
    lastTime = now;
  }

  // Takes the edits of the last step of from, keeping those now in force on to.
  function step(from, to) {
    if (!from.length) return null;
    const before = current;
    to.push(copy(current));
    current = from.pop();
    lastName = null;
    return before;
  }

  return {
    get all() { return current; },
    names() { return Object.keys(current); },
    pending() { return Object.keys(current).length > 0; },
    has(name) { return name in current; },
    // The person set name to value; value equal to the file's (base) is no edit.
    set(name, value, base) {
      record(name);
      if (value === base) delete current[name];
      else current[name] = value;
    },
    // Several values set at once (a Fit): one step.
    setAll(values, base) {
      record(null);
      for (const [name, value] of Object.entries(values)) {
        if (value === base[name]) delete current[name];
        else current[name] = value;
      }
      lastName = null;
    },
    // Every edit dropped (Revert): one step, so Undo brings them back.
    clear() {
      if (!Object.keys(current).length) return null;
      const before = current;
      record(null);
      current = {};
      lastName = null;
      return before;
    },
    // Some edits dropped (from the conflict panel): one step.
    drop(names) {
      record(null);
      for (const name of names) delete current[name];
      lastName = null;
    },
    apply() { lastName = null; },  // Enter: the next typing is a step of its own
    canUndo() { return past.length > 0; },
    canRedo() { return future.length > 0; },
    // Each returns the edits before the step, or null when there is none.
    undo() { return step(past, future); },
    redo() { return step(future, past); },
    // A fresh start (a mode loaded, a save done) drops the history. Edits kept, laid over
    // the file as it now is (after a 409), keep it too: each step is still the person's.
    reset(kept) {
      current = copy(kept || {});
      if (!kept) {
        past = [];
        future = [];
      }
      lastName = null;
    },
  };
})();
