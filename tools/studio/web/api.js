// Every value the page shows comes from the server; this is the one place that asks it.
// The page's own address holds the token, so relative addresses carry it.
"use strict";

const api = {
  async request(method, path, body) {
    const response = await fetch(path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: "no-store",
    });
    let reply;
    try {
      reply = await response.json();
    } catch (e) {
      reply = { error: `the server answered ${response.status} without JSON` };
    }
    return { ok: response.ok, status: response.status, reply };
  },
  file() { return this.request("GET", "api/file"); },
  mode(n) { return this.request("GET", `api/mode?n=${n}`); },
  preview(mode, edits) { return this.request("POST", "api/preview", { mode, edits }); },
  diff(a, b) { return this.request("GET", `api/diff?a=${a}&b=${b}`); },
  save(mode, revision, edits) { return this.request("POST", "api/save", { mode, revision, edits }); },
};
