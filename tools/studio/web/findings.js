// The findings of the rules of meaning on the block as it would be: each beside the rows
// of its variable, and a count beside Save, so errors are seen before saving; and the
// question a save of new errors must be answered with.
"use strict";

const findings = (() => {
  function show(list) {
    for (const old of document.querySelectorAll(".rule-finding")) old.remove();
    for (const row of document.querySelectorAll("tr.has-rule-finding")) row.classList.remove("has-rule-finding");
    for (const finding of list) {
      for (const name of finding.rows) {
        // The values' row: the conflict panel's rows name the same variables.
        const row = document.querySelector(`#values tr[data-variable="${CSS.escape(name)}"]`);
        if (!row) continue;
        row.classList.add("has-rule-finding");
        const note = document.createElement("div");
        note.className = `finding rule-finding ${finding.severity}`;
        note.textContent = finding.text;
        row.querySelector("td.where").appendChild(note);
      }
    }
    const errors = list.filter((f) => f.severity === "error").length;
    const warnings = list.length - errors;
    const summary = document.getElementById("rules");
    summary.textContent = list.length === 0 ? "" :
      `${errors} ${errors === 1 ? "error" : "errors"}, ${warnings} ${warnings === 1 ? "warning" : "warnings"}`;
    summary.className = errors ? "bad" : "";
    summary.title = errors ? "smartpa-sign sign refuses a file with an error" : "";
  }

  // The errors a save would bring, as the server names them: true when the person
  // chooses to save them anyway, the consent the server asks for.
  function confirmErrors(lines) {
    return window.confirm(`${lines.join("\n\n")}\n\n` +
      "The edits bring these errors, and smartpa-sign sign refuses a file with an error. Save anyway?");
  }

  return { show, confirmErrors };
})();
