// The demo file list at "/": what the file server's own page does with the
// agent. Each "Edit" posts to the agent's local API; when the agent has no
// token for the user yet, the page sends the browser through this server's
// authorise step, which hands the token to the agent's oauth endpoint, and
// the agent redirects back here, where the edit is retried. While files are
// under edit the page polls "status" and marks a file whose server version
// changed. It says so plainly when the agent does not answer (not running,
// or the browser refused the page access to the local network).

#include "services.h"

namespace tandril::sandbox {

namespace {

constexpr const char* kDemoPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Files — Tandril sandbox</title>
<style>
body{font:15px system-ui,sans-serif;margin:2em;max-width:56em;color:#222}
table{border-collapse:collapse;width:100%}td,th{padding:.4em .6em;border-bottom:1px solid #ddd;text-align:left}
button{padding:.3em .9em}#message{margin:1em 0;padding:.6em;border-radius:4px;display:none}
#message.error{display:block;background:#fde8e8;color:#8a1c1c}#message.info{display:block;background:#e8f1fd;color:#1c3f8a}
.modified{background:#fff6d6;transition:background 1s}.state{color:#666;font-size:90%}
</style></head><body>
<h1>Files on <span id="host"></span></h1>
<p><label>User <input id="user" value="alice" size="12"></label>
<span class="state">Agent: <code id="agent"></code></span></p>
<div id="message" role="status"></div>
<table><thead><tr><th>File</th><th>Version</th><th>Size</th><th>Editing</th><th></th></tr></thead>
<tbody id="files"></tbody></table>
<script>
"use strict";
const AGENT = new URLSearchParams(location.search).get("agent") || "https://tandril.localhost:9404";
const CFS_URL = location.origin;
const tokens = JSON.parse(sessionStorage.getItem("tokens") || "{}");  // token -> path
document.getElementById("host").textContent = location.host;
document.getElementById("agent").textContent = AGENT;
const userField = document.getElementById("user");
userField.value = sessionStorage.getItem("user") || userField.value;

function say(text, kind) {
  const box = document.getElementById("message");
  box.textContent = text;
  box.className = text ? kind : "";
}
function agentUnreachable() {
  say("The Tandril agent does not answer at " + AGENT + ". Start it (scripts/run), and if your " +
      "browser asked whether this page may reach devices on your local network, allow it.", "error");
}
async function callAgent(path, body) {
  let reply;
  try {
    reply = await fetch(AGENT + "/tandril/" + path, {
      method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body),
      targetAddressSpace: "loopback"});
  } catch (e) { agentUnreachable(); throw e; }
  if (!reply.ok) { say("The agent answered " + reply.status + " to " + path + ".", "error"); throw new Error(path); }
  return reply.json();
}
async function loadFiles() {
  const files = await (await fetch("/_sandbox/files")).json();
  files.sort((a, b) => a.path.localeCompare(b.path));
  const rows = document.getElementById("files");
  rows.textContent = "";
  for (const f of files) {
    const tr = document.createElement("tr");
    tr.dataset.path = f.path;
    const editing = Object.values(tokens).includes(f.path);
    for (const text of [f.path, f.version, f.size + " B", editing ? "yes" : ""]) {
      const td = document.createElement("td"); td.textContent = text; tr.appendChild(td);
    }
    const td = document.createElement("td");
    const button = document.createElement("button");
    button.textContent = "Edit"; button.onclick = () => edit(f.path);
    td.appendChild(button); tr.appendChild(td); rows.appendChild(tr);
  }
}
async function edit(path) {
  const user = userField.value.trim();
  sessionStorage.setItem("user", user);
  say("Opening " + path + " …", "info");
  const answer = await callAgent("edit", {cfs_url: CFS_URL, fs_path: path, user: user, type: "CFS", cookies: {}});
  if (answer.status === "success") {
    tokens[answer.token] = path;
    sessionStorage.setItem("tokens", JSON.stringify(tokens));
    say(path + " is open in your application. Saves are sent back here.", "info");
    await loadFiles();
    return;
  }
  const code = answer.errors && answer.errors[0] && answer.errors[0].code;
  if (code === "OAUTH_TOKEN_NOT_FOUND" || code === "OAUTH_TOKEN_INVALID") {
    // Authorise the agent, then come back here and edit again.
    sessionStorage.setItem("pending", path);
    const q = new URLSearchParams({device_id: answer.data.device_id, user: user,
                                   redirect_url: "/", agent_url: AGENT});
    location.href = "/oauth/authorize?" + q;
    return;
  }
  say(answer.reason || (answer.errors ? answer.errors[0].msg : "The agent refused the edit."), "error");
}
async function poll() {
  const list = Object.keys(tokens).map(Number);
  if (list.length) {
    try {
      const answer = await callAgent("status", {tokens: list});
      const seen = new Set();
      let changed = false;
      for (const entry of answer.file_status) {
        seen.add(String(entry.token));
        if (entry.modified) {
          changed = true;
          const path = tokens[entry.token];
          await loadFiles();
          const row = document.querySelector('tr[data-path="' + CSS.escape(path) + '"]');
          if (row) { row.classList.add("modified"); row.dataset.modified = "true"; }
          say(path + " was updated (" + entry.status + ").", "info");
        }
      }
      for (const t of list) if (!seen.has(String(t))) delete tokens[t];  // finished
      sessionStorage.setItem("tokens", JSON.stringify(tokens));
      if (!changed && list.length !== Object.keys(tokens).length) await loadFiles();
    } catch (e) { /* told the user already */ }
  }
  setTimeout(poll, 2000);
}
(async () => {
  await loadFiles();
  const pending = sessionStorage.getItem("pending");
  if (pending) { sessionStorage.removeItem("pending"); try { await edit(pending); } catch (e) {} }
  poll();
})();
</script></body></html>
)HTML";

}  // namespace

void add_demo_page(Router& router) {
    router.add("GET", "/", [](Request&, Response& res) {
        res.text(200, kDemoPage, "text/html; charset=utf-8");
    });
}

}  // namespace tandril::sandbox
