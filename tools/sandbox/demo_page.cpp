// The demo file list at "/": what the file server's own page does with the
// agent. Each "Edit" posts to the agent's local API; when the agent has no
// token for the user yet, the page sends the browser through this server's
// authorise step, which hands the token to the agent's oauth endpoint, and
// the agent redirects back here, where the edit is retried. While files are
// under edit the page polls "status" and marks a file whose server version
// changed. It says so plainly when the agent does not answer (not running,
// or the browser refused the page access to the local network). "Add a file"
// uploads a document from the browser (POST /demo/upload) so a user can try
// their own; an empty store gets a line saying how to fill it.

#include <string>
#include <string_view>

#include "services.h"

namespace tandril::sandbox {

namespace {

// The raw literal reaches the browser as written, backslashes included, apart from the three @...@
// marks that add_demo_page fills in. The script keeps tokens, start versions, marks, the user and
// the pending path in sessionStorage because the trip through /oauth/authorize loads the page
// anew. poll() checks versions as well as the agent's flag: after "Edit" at version 3, a flagged
// entry still at 3 only gives a state message, while version 4 marks the row. Tokens are object
// keys, hence text, so poll() turns them into numbers to send and back into text to compare.
constexpr const char* kDemoPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Files — Tandril sandbox</title>
<style>
body{font:15px system-ui,sans-serif;margin:2em;max-width:56em;color:#222}
table{border-collapse:collapse;width:100%}td,th{padding:.4em .6em;border-bottom:1px solid #ddd;text-align:left}
td:first-child{overflow-wrap:anywhere}td:not(:first-child){white-space:nowrap}
tr.empty td{color:#666;font-style:italic;white-space:normal}
button{padding:.3em .9em}#message{margin:1em 0;padding:.6em;border-radius:4px;display:none;overflow-wrap:anywhere}
#add{margin:1em 0}
#message.error{display:block;background:#fde8e8;color:#8a1c1c}#message.info{display:block;background:#e8f1fd;color:#1c3f8a}
.modified{background:#fff6d6;transition:background 1s}.state{color:#666;font-size:90%}
</style></head><body>
<h1>Files on <span id="host"></span></h1>
<p><label>User <input id="user" value="alice" size="12"></label>
<span class="state">Agent: <code id="agent"></code></span></p>
<div id="message" role="status"></div>
<table><thead><tr><th>File</th><th>Version</th><th>Size</th><th>Editing</th><th></th></tr></thead>
<tbody id="files"></tbody></table>
<p id="add"><label>Add a file: <input type="file" id="add-file"></label>
<span class="state">up to @UPLOAD_LIMIT@; it goes to @UPLOAD_FOLDER@ and can be edited like the others</span></p>
<script>
"use strict";
const AGENT = new URLSearchParams(location.search).get("agent") || "https://tandril.localhost:9404";
const CFS_URL = location.origin;
const UPLOAD_LIMIT = @UPLOAD_BYTES@;
const tokens = JSON.parse(sessionStorage.getItem("tokens") || "{}");  // token -> path
// Paths whose server version rose while this page watched them; the mark
// survives the list being drawn again (after an upload, another edit).
const modified = new Set(JSON.parse(sessionStorage.getItem("modified") || "[]"));
// path -> its version when "Edit" was pressed. The agent asks for a refresh
// on every change of state (locked, released, uploaded); only a new version
// makes the row "modified".
const startVersions = JSON.parse(sessionStorage.getItem("startVersions") || "{}");
let listed = {};  // path -> version, as last drawn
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
  listed = Object.fromEntries(files.map((f) => [f.path, f.version]));
  const rows = document.getElementById("files");
  rows.textContent = "";
  if (!files.length) {
    const tr = document.createElement("tr");
    tr.className = "empty";
    const td = document.createElement("td");
    td.colSpan = 5;
    td.textContent = "No files here yet. Add one with \"Add a file\" below, or start the " +
                     "sandbox with --samples (scripts/run does) to get a few documents to try.";
    tr.appendChild(td); rows.appendChild(tr);
  }
  for (const f of files) {
    const tr = document.createElement("tr");
    tr.dataset.path = f.path;
    if (modified.has(f.path)) { tr.classList.add("modified"); tr.dataset.modified = "true"; }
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
// The page's own session cookies (those its script can read) go along, so
// the agent calls the service as this session does.
function pageCookies() {
  const out = {};
  for (const pair of document.cookie.split(";")) {
    const eq = pair.indexOf("=");
    if (eq > 0) out[pair.slice(0, eq).trim()] = pair.slice(eq + 1).trim();
  }
  return out;
}
async function edit(path) {
  const user = userField.value.trim();
  sessionStorage.setItem("user", user);
  say("Opening " + path + " …", "info");
  const answer = await callAgent("edit", {cfs_url: CFS_URL, fs_path: path, user: user, type: "CFS", cookies: pageCookies()});
  if (answer.status === "success") {
    tokens[answer.token] = path;
    sessionStorage.setItem("tokens", JSON.stringify(tokens));
    startVersions[path] = listed[path];
    sessionStorage.setItem("startVersions", JSON.stringify(startVersions));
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
async function addFile(file) {
  if (file.size > UPLOAD_LIMIT) {
    say(file.name + " is larger than the upload limit (" + UPLOAD_LIMIT + " bytes).", "error");
    return;
  }
  say("Adding " + file.name + " …", "info");
  let reply;
  try {
    reply = await fetch("/demo/upload?name=" + encodeURIComponent(file.name), {
      method: "POST", headers: {"Content-Type": "application/octet-stream"}, body: file});
  } catch (e) { say("Could not send " + file.name + " to " + location.host + ".", "error"); return; }
  const answer = await reply.json().catch(() => ({}));
  if (!reply.ok) {
    say("Could not add " + file.name + ": " + (answer.error || "the server answered " + reply.status) + ".", "error");
    return;
  }
  await loadFiles();
  say("Added " + answer.path + ". Press \"Edit\" on its row to open it.", "info");
}
document.getElementById("add-file").onchange = async (event) => {
  const input = event.target;
  if (input.files.length) await addFile(input.files[0]);
  input.value = "";
};
const STATES = {
  downloaded: "downloaded and opened",
  locked: "open in your application and locked for you",
  unlocked: "closed in your application; the lock is released",
  pending_delete: "closed; the local copy is about to be removed",
};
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
          if (listed[path] > (startVersions[path] || 0)) {
            modified.add(path);
            sessionStorage.setItem("modified", JSON.stringify([...modified]));
            await loadFiles();
            say(path + " was saved as version " + listed[path] + ".", "info");
          } else {
            say(path + ": " + (STATES[entry.status] || entry.status || "no longer under edit") + ".", "info");
          }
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

// Replaces every occurrence of `from` in place, left to right, and leaves the text alone when
// there is none. `from` must not be empty: find would then match at each position it is given and
// the loop would not end. The marks used here keep their @ signs as part of `from`, so the
// script's own UPLOAD_LIMIT constant is not mistaken for the @UPLOAD_LIMIT@ mark.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    // The search goes on behind the inserted text, not at its start, so a value that contains the
    // mark itself is not expanded again. With "@A@" replaced by "x@A@" at position 5, the next
    // search starts at 9, after the new text; starting at 5 would find the same mark for ever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "32 MiB", "1000 bytes": the limit as the page states it.
std::string readable_size(uint64_t bytes) {
    // A larger unit is used only when it divides the limit exactly, so the page never states a
    // rounded limit that differs from the one enforced. 33554432 is 32 times 1048576 and gives "32
    // MiB"; 1572864 is one and a half MiB, fails the remainder test and falls through to "1536
    // KiB". MiB is the largest unit, so 1073741824 reads "1024 MiB".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    // The lower bound matters for zero, which every unit divides: without it a limit of 0 would
    // read "0 KiB" here, or "0 MiB" one line earlier. 2048 gives "2 KiB", while 2049 leaves a
    // remainder and is stated in bytes.
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    // Whatever is not a whole number of KiB is given to the byte, as is anything under 1024, zero
    // included: 1025 gives "1025 bytes".
    return std::to_string(bytes) + " bytes";
}

}  // namespace

// Fills in the page once, when the route is registered, and serves that same text for each
// request. The limit is therefore the one in `options` at this moment; a later change to it would
// reach the upload handler, which reads its options per request, but not this page. The handler
// keeps its own text and no reference to `options`. The size check in the page only spares the
// user a pointless transfer: the upload route checks the size again for itself.
void add_demo_page(Router& router, const Options& options) {
    std::string page = kDemoPage;
    // This mark stands in the script as a bare number, so it must become plain digits: a limit of
    // 1000 gives "const UPLOAD_LIMIT = 1000;", which addFile compares with the file's size in
    // bytes. A text with a unit would be a syntax error there and stop the whole script.
    replace_all(page, "@UPLOAD_BYTES@", std::to_string(options.upload_limit));
    // The same limit again, this time as prose for the line below the table.
    replace_all(page, "@UPLOAD_LIMIT@", readable_size(options.upload_limit));
    // The upload route builds its paths from the same constant, so the folder named on the page is
    // the one where the file appears.
    replace_all(page, "@UPLOAD_FOLDER@", kUploadFolder);
    // The finished text moves into the handler, which outlives this function; the local `page`
    // must not be used after this line. The lambda is not mutable, so a request can read the
    // stored text but not change it, and one request cannot affect what the next one gets.
    router.add("GET", "/", [page = std::move(page)](Request&, Response& res) {
        // The page holds characters outside ASCII, such as the dash in its title and the ellipsis
        // in its messages, so the charset is stated here as well as in the meta tag.
        res.text(200, page, "text/html; charset=utf-8");
    });
}

}  // namespace tandril::sandbox
