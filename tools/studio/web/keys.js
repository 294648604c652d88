// The page's keys: Ctrl+Z undo, Ctrl+Shift+Z or Ctrl+Y redo, Ctrl+S save (Cmd on a Mac).
// The page keeps its own history of edits, so the browser's undo of one field is not used;
// the measurement panel's fields (a target, the Fit's limits) are no edits and keep theirs.
"use strict";

const keys = (() => {
  function bind(actions) {
    document.addEventListener("keydown", (event) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const key = event.key.toLowerCase();
      let action = null;
      if (key === "s") action = actions.save;
      else if (key === "z") action = event.shiftKey ? actions.redo : actions.undo;
      else if (key === "y" && !event.shiftKey) action = actions.redo;
      if (!action) return;
      if (action !== actions.save && event.target.closest && event.target.closest(".measure")) return;
      event.preventDefault();
      action();
    });
  }
  return { bind };
})();
