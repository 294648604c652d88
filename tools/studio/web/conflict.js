// After a 409 (the file changed on disk since the page read it): the edits are kept and
// laid over the file as it now is, and this panel shows each one against the value it
// had when read and the value in the file now, to be dropped one by one or all at once.
// Save then writes the ones kept.
"use strict";

const conflict = (() => {
  const $ = (id) => document.getElementById(id);
  let onDrop = () => {};

  function close() {
    $("conflict").hidden = true;
    delete document.body.dataset.conflict;
  }

  // message: the server's; read: name -> value when the page read the file; now: name ->
  // value in the file now.
  function show(message, read, now, dropped) {
    onDrop = dropped;
    $("conflict-message").textContent = `${message}. The page now shows the file as it is, with your edits laid over it.`;
    const body = $("conflict-edits").tBodies[0];
    body.replaceChildren();
    for (const [name, value] of Object.entries(edits.all)) {
      const row = body.insertRow();
      row.dataset.variable = name;
      panels.cell(row, name, "name");
      // Each value cell is labelled as its column is, for a phone, where the rows stack.
      const valueCell = (text, className, label) => {
        const td = panels.cell(row, panels.joinUnits(text === undefined ? "?" : text), className);
        td.dataset.label = label;
        return td;
      };
      valueCell(read[name], "was", "when you read it");
      const fileNow = valueCell(now[name], "now", "in the file now");
      if (read[name] !== now[name]) fileNow.classList.add("moved");
      valueCell(value, "yours", "your edit");
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = "Drop";
      button.addEventListener("click", () => {
        row.remove();
        onDrop([name]);
        if (!body.rows.length) close();
      });
      row.insertCell().appendChild(button);
    }
    $("conflict").hidden = false;
    document.body.dataset.conflict = "yes";
  }

  $("conflict-drop-all").addEventListener("click", () => {
    onDrop(edits.names());
    close();
  });
  $("conflict-close").addEventListener("click", close);

  return { show, close };
})();
