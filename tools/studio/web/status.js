// What the page tells the person: the status line in the header, and the problem banner
// that stays until the next answer that succeeds. A failure of the server is always
// shown here, never only in the console.
"use strict";

const status = (() => {
  const $ = (id) => document.getElementById(id);

  // The one-line status: kind is "good", "bad" or nothing.
  function line(text, kind) {
    const node = $("status");
    node.textContent = text;
    node.className = kind || "";
  }

  // A request that failed: what it was, the server's words, and that the edits are kept.
  function problem(what, reply, editsKept) {
    const banner = $("problem");
    banner.textContent = `${what}: ${reply.error}${editsKept ? " Your edits are kept on this page." : ""}`;
    banner.hidden = false;
    document.body.dataset.problem = what;
    line(what, "bad");
  }

  function clear() {
    $("problem").hidden = true;
    delete document.body.dataset.problem;
  }

  return { line, problem, clear };
})();
