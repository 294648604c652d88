// Signing after a save: the smartpa-sign sign command with the scope of the .sig it
// replaces (its words to fill in marked as such when the studio has no keys), made anew
// as the scope is changed; and, when the studio was given a user key and its certificate,
// a Sign button that signs the file as saved (api/sign) and tells the result.
"use strict";

const signing = (() => {
  const $ = (id) => document.getElementById(id);
  let revision = () => "";
  let signed = async () => {};

  function render(info) {
    const placeholders = new Set(info.placeholders);
    $("sign-command").replaceChildren(...info.command.split(" ").flatMap((word, i) => {
      let node = word;
      if (placeholders.has(word)) {
        node = document.createElement("var");
        node.textContent = word;
      } else if (word.startsWith("-")) {
        node = document.createElement("span");
        node.className = "option";
        node.textContent = word;
      }
      return [i ? " " : "", node];
    }));
    $("sign-note").textContent = info.note;
    $("sign").hidden = !info.keys;
  }

  function scope() {
    const product = $("sign-product").value.trim();
    const version = $("sign-version").value.trim();
    return { product: product || null, "security-version": version === "" ? null : Number(version) };
  }

  async function ask(query) {
    const answer = await api.request("GET", `api/signing${query}`);
    if (!answer.ok) { $("sign-note").textContent = answer.reply.error; return null; }
    render(answer.reply);
    return answer.reply;
  }

  // After a save: the command for the file as saved, with the scope of its .sig.
  async function show() {
    $("sign-result").textContent = "";
    $("sign-lead").textContent = "Sign it again before the plug-in takes it:";
    const info = await ask("");
    if (!info) return;
    $("sign-product").value = info.product ?? "";
    $("sign-version").value = info["security-version"] ?? "";
  }

  async function rescope() {
    const { product, "security-version": version } = scope();
    await ask(`?product=${encodeURIComponent(product ?? "")}&security-version=${version ?? ""}`);
  }

  async function sign() {
    $("sign").disabled = true;
    const answer = await api.request("POST", "api/sign", { revision: revision(), ...scope() });
    $("sign").disabled = false;
    const result = $("sign-result");
    // The gate's warnings and notes are told whether it signed or refused.
    const lines = [...(answer.ok ? [answer.reply.message] : [answer.reply.error, ...(answer.reply.errors || [])]),
                   ...(answer.reply.notes || [])];
    result.textContent = lines.join("\n");
    result.className = answer.ok ? "good" : "bad";
    // Signed, the save's "refuses it until it is signed again" no longer holds.
    if (answer.ok) {
      $("saved-message").textContent = answer.reply.saved;
      $("sign-lead").textContent = "Signed as this command does:";
    }
    document.body.dataset.signed = answer.ok ? "yes" : `refused ${answer.status}`;
    if (answer.ok) await signed();
  }

  // currentRevision: the revision of the file the page shows; after: what to read again once signed.
  function bind(currentRevision, after) {
    revision = currentRevision;
    signed = after;
    $("sign").addEventListener("click", sign);
    $("sign-product").addEventListener("change", rescope);
    $("sign-version").addEventListener("change", rescope);
  }

  return { show, bind };
})();
