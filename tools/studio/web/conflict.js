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
      panels.cell(row, panels.joinUnits(read[name] === undefined ? "?" : read[name]), "was");
      const fileNow = panels.cell(row, panels.joinUnits(now[name] === undefined ? "?" : now[name]), "now");
      if (read[name] !== now[name]) fileNow.classList.add("moved");
      panels.cell(row, panels.joinUnits(value), "yours");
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
