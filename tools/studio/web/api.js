// Every value the page shows comes from the server; this is the one place that asks it.
// The page's own address holds the token, so relative addresses carry it. Every answer
// is {ok, status, reply}: a studio that does not answer (stopped, crashed) is status 0
// with an error like any other, never an exception.
"use strict";

const api = {
  async request(method, path, body) {
    let response;
    try {
      response = await fetch(path, {
        method,
        headers: body === undefined ? {} : { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
      });
    } catch (e) {
      return { ok: false, status: 0,
               reply: { error: `the studio does not answer (was it stopped?): ${e.message}` } };
    }
    // A refusal before the request reaches the page's answers (a body over the limit,
    // a wrong token) is plain text: its words are the error.
    const text = await response.text();
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      reply = { error: text.trim() || `the studio answered ${response.status} without JSON` };
    }
    if (!response.ok && typeof reply.error !== "string") {
      reply.error = `the studio answered ${response.status}`;
    }
    return { ok: response.ok, status: response.status, reply };
  },
  file() { return this.request("GET", "api/file"); },
  mode(n) { return this.request("GET", `api/mode?n=${n}`); },
  preview(mode, edits) { return this.request("POST", "api/preview", { mode, edits }); },
  diff(a, b) { return this.request("GET", `api/diff?a=${a}&b=${b}`); },
  // consent: the word a 422 named with the errors the edits bring, once the person has
  // confirmed them; null before.
  save(mode, revision, edits, consent) {
    return this.request("POST", "api/save", { mode, revision, edits, ...(consent ? { [consent]: true } : {}) });
  },
  measurement(body) { return this.request("POST", "api/measurement", body); },
  fit(body) { return this.request("POST", "api/fit", body); },
};
