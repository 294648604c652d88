// The edits not saved, kept by the studio (api/journal) so that they outlive this page and
// the studio itself: a browser keeps its storage per origin, and the studio's port, part of
// it, changes at every start. Each change of the edits is sent, in order; on start the page
// offers back what an earlier page kept, to lay over the file as it now is or to drop.
"use strict";

const journal = (() => {
  const $ = (id) => document.getElementById(id);
  let open = false;  // nothing is kept while an offer is unanswered: it would replace it
  let last = "";
  let chain = Promise.resolve();
  let current = () => null;

  // The edits in force on mode, made on revision, each with the value the file had when read.
  function keep(mode, revision, all, read) {
    if (!open) return;
    const body = { mode, revision, edits: { ...all }, read: {} };
    for (const name of Object.keys(all)) if (read[name] !== undefined) body.read[name] = read[name];
    const text = JSON.stringify(body);
    if (text === last) return;
    last = text;
    chain = chain.then(async () => {
      const answer = await api.request("POST", "api/journal", body);
      document.body.dataset.journal = answer.ok ? (answer.reply.kept ? "kept" : "none") : "failed";
      if (!answer.ok) status.line(`edits not kept for a restart: ${answer.reply.error}`, "bad");
    });
  }

  // Once every edit sent is kept: a save waits for it, so no older edit is kept after it.
  const settled = () => chain;

  function resume() {
    open = true;
    const now = current();
    if (now) keep(now.mode, now.revision, now.edits, now.read);
  }

  // Shows what an earlier page kept, if anything; take(kept) lays it over the file.
  // now() gives the edits in force, kept once the offer is answered.
  async function offer(take, now) {
    current = now;
    const answer = await api.request("GET", "api/journal");
    const kept = answer.ok ? answer.reply.kept : null;
    if (!kept) { resume(); return; }
    const names = Object.keys(kept.edits);
    const when = new Date(kept["saved-at"]).toLocaleString();
    $("journal-message").textContent =
      `${names.length === 1 ? "An edit" : `${names.length} edits`} of mode ${kept.mode} not saved when the studio ` +
      `last ran (${when}): ${names.join(", ")}.`;
    $("journal").hidden = false;
    document.body.dataset.journal = "offered";
    $("journal-take").onclick = async () => {
      $("journal").hidden = true;
      await take(kept);
      resume();
    };
    $("journal-drop").onclick = () => {
      $("journal").hidden = true;
      last = "";
      chain = chain.then(() => api.request("POST", "api/journal", { mode: kept.mode, revision: kept.revision, edits: {} }));
      chain.then(() => { document.body.dataset.journal = "declined"; });
      resume();
    };
  }

  return { keep, settled, offer };
})();
