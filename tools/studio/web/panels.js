// The side panels that show the file as saved: lint's findings, the diff of two modes,
// and in the header whether the file still matches its signature file. cell and
// joinUnits serve the other parts of the page too.
"use strict";

const panels = (() => {
  const $ = (id) => document.getElementById(id);

  function cell(row, text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  // A value as text with each number kept on one line with its unit ("2.5 kHz", "-1.5 dB").
  const joinUnits = (text) => text.replace(/ (k?Hz|dB)\b/g, "\u00a0$1");

  function lint(file) {
    $("verdict").textContent = file.verdict === "clean" ? "clean" : `${file.verdict}: ${file.findings.length}`;
    $("verdict").className = `verdict ${file.verdict === "clean" ? "good" : "bad"}`;
    const body = $("lint").tBodies[0];
    body.replaceChildren();
    for (const finding of file.findings) {
      const row = body.insertRow();
      cell(row, `${finding.line}`, "line");
      cell(row, finding.source, "source").title = finding.source;
      cell(row, finding.text, "finding");
    }
  }

  // state: "verified", "changed" (since signed), "unsigned" (no .sig) or "refused".
  function signature(sig) {
    const node = $("signature");
    const words = { verified: "signature verified", changed: "changed since signed",
                    unsigned: "no .sig", refused: "signature refused" };
    node.textContent = words[sig.state] || sig.state;
    node.title = sig.next ? `${sig.message}; ${sig.next}` : sig.message;
    node.className = `signature ${sig.state}`;
    node.dataset.state = sig.state;
  }

  function diff(reply) {
    const body = $("diff").tBodies[0];
    body.replaceChildren();
    if (!reply.differences.length) {
      cell(body.insertRow(), "the two modes give the same block", "note");
      return;
    }
    for (const d of reply.differences) {
      const row = body.insertRow();
      cell(row, d.name, "name");
      cell(row, `- ${joinUnits(d.a)}`, "from");
      const to = body.insertRow();
      cell(to, "", "name");
      cell(to, `+ ${joinUnits(d.b)}`, "to");
    }
  }

  return { lint, signature, diff, joinUnits, cell };
})();
