// A newcomer's first edit on the sandbox's demo page in Debian's Chromium.
// A sandbox with an empty store shows a line saying how to fill it. The
// page of a sandbox started with its sample documents lists them; it counts
// as a public site (so the browser's Local Network Access check applies),
// the user grants it the local network permission, clicks "Edit" on the
// sample note, goes through the authorise step, and the page shows the new
// version that the stand-in application saved. Then the user adds a file of
// their own, with a name far too long for one line, through "Add a file":
// it shows in the list, and the table still fits the window.
//
// Then a page on an origin whose statement does not verify tries the same:
// the browser must not hand it the agent's answer.
//
// node edit_flow.mjs <demo page URL> <screenshot path> <refused page URL> <empty page URL>
//                    [<session cookie NAME=VALUE>]
// The session cookie, when given, is set for the demo page's origin (readable
// by its script, which hands it to the agent with the edit).
// The browser's HOME (with the NSS database trusting the development CA)
// comes from the environment.

import { chromium } from "playwright-core";

const [pageUrl, screenshot, refusedUrl, emptyUrl, sessionCookie] = process.argv.slice(2);
const origin = new URL(pageUrl).origin;
const port = new URL(pageUrl).port || "443";

const NOTE = "/Samples/Welcome.txt";
const SAMPLES = [NOTE, "/Samples/Letter.odt", "/Samples/Report.docx"];
// A name with no place to break it for a long way, as generated names have.
const UPLOAD_NAME = "Quarterly_figures_" + "0123456789".repeat(12) + "_final (2).txt";
const UPLOAD_CONTENT = "my own notes\n";

function fail(message) {
  console.error("edit_flow: " + message);
  process.exit(1);
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    // The sandbox stands in for a service on the internet.
    `--ip-address-space-overrides=127.0.0.1:${port}=public`,
    // Both hosts are the sandbox; the agent's own address stays loopback.
  ],
  env: process.env,
});
try {
  const context = await browser.newContext();
  if (sessionCookie) {
    const eq = sessionCookie.indexOf("=");
    await context.addCookies([{ name: sessionCookie.slice(0, eq), value: sessionCookie.slice(eq + 1),
                                url: origin, secure: true }]);
  }
  const page = await context.newPage();
  page.on("console", (m) => console.log("page: " + m.text()));

  // An empty store: no table rows to guess at, a line saying what to do.
  await page.goto(emptyUrl);
  const empty = await page.locator("#files tr.empty").textContent({ timeout: 15000 });
  if (!empty.includes("Add a file")) fail("no clear empty-state line: " + empty);

  // The samples are listed.
  await page.goto(pageUrl);
  for (const path of SAMPLES) {
    await page.locator(`tr[data-path="${path}"]`).waitFor({ timeout: 15000 });
  }

  // Without the permission the page cannot reach the agent, and says so.
  await page.locator(`tr[data-path="${NOTE}"] button`).click();
  await page.locator("#message.error").waitFor({ timeout: 15000 });
  const refused = await page.locator("#message").textContent();
  if (!refused.includes("local network")) fail("no clear message without the permission: " + refused);

  // The user allows it, as the browser's prompt would.
  await context.grantPermissions(["local-network-access"], { origin });
  await page.reload();
  await page.locator(`tr[data-path="${NOTE}"] button`).click();
  // Through the authorise step and back; the page edits again by itself.
  await page.waitForURL(origin + "/", { timeout: 30000 });
  await page.locator("#message.info", { hasText: "is open in your application" })
    .waitFor({ timeout: 30000 });
  // The stand-in application saves; the agent uploads it and the page's
  // status poll marks the row.
  await page.locator(`tr[data-path="${NOTE}"][data-modified="true"]`)
    .waitFor({ timeout: 90000 });
  const version = await page.locator(`tr[data-path="${NOTE}"] td`).nth(1).textContent();
  if (Number(version) < 2) fail("the row shows version " + version);
  const saved = await page.locator("#message").textContent();
  if (!saved.includes(`${NOTE} was saved as version ${version}`)) fail("the message says: " + saved);
  console.log("edit_flow: ok, version " + version);

  // The user's own file, through the file chooser.
  await page.locator("#add-file").setInputFiles({
    name: UPLOAD_NAME, mimeType: "text/plain", buffer: Buffer.from(UPLOAD_CONTENT) });
  const uploaded = page.locator(`tr[data-path="/Uploads/${UPLOAD_NAME}"]`);
  await uploaded.waitFor({ timeout: 15000 });
  const size = await uploaded.locator("td").nth(2).textContent();
  if (size !== `${UPLOAD_CONTENT.length} B`) fail("the uploaded row shows size " + size);
  await page.locator("#message.info", { hasText: "Added /Uploads/" }).waitFor({ timeout: 5000 });
  // Drawing the list again keeps the edited file's mark.
  if (await page.locator(`tr[data-path="${NOTE}"][data-modified="true"]`).count() !== 1)
    fail("the edited file lost its mark when the list was drawn again");
  // The long name wraps: nothing sticks out of the window or the page's column.
  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth, window: window.innerWidth,
    table: document.querySelector("table").getBoundingClientRect().width,
    column: document.body.clientWidth }));
  if (widths.page > widths.window || widths.table > widths.column + 1)
    fail("a long name widens the page: " + JSON.stringify(widths));
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log("edit_flow: uploaded " + UPLOAD_NAME.length + "-character name, " + JSON.stringify(widths));

  // A refused origin: granted the local network as well, its request still
  // gets no CORS answer, so the page never sees the result.
  const refusedOrigin = new URL(refusedUrl).origin;
  await context.grantPermissions(["local-network-access"], { origin: refusedOrigin });
  const other = await context.newPage();
  await other.goto(refusedUrl);
  const outcome = await other.evaluate(async (agent) => {
    try {
      const r = await fetch(agent + "/tandril/status", {
        method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ tokens: [] }), targetAddressSpace: "loopback" });
      return "answered " + r.status;
    } catch (e) {
      return "blocked";
    }
  }, "https://tandril.localhost:9404");
  if (outcome !== "blocked") fail("a refused origin got an answer: " + outcome);
  console.log("edit_flow: refused origin blocked");
} finally {
  await browser.close();
}
