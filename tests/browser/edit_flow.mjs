// One edit from the sandbox's demo page in Debian's Chromium, as a user
// does it: the page on https://acme.localhost counts as a public site (so
// the browser's Local Network Access check applies), the user grants it the
// local network permission, clicks "Edit", goes through the authorise step,
// and the page shows the change that the stand-in application saved.
//
// Then a page on an origin whose statement does not verify tries the same:
// the browser must not hand it the agent's answer.
//
// node edit_flow.mjs <demo page URL> <screenshot path> <refused page URL>
// The browser's HOME (with the NSS database trusting the development CA)
// comes from the environment.

import { chromium } from "playwright-core";

const [pageUrl, screenshot, refusedUrl] = process.argv.slice(2);
const origin = new URL(pageUrl).origin;
const port = new URL(pageUrl).port || "443";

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
  const page = await context.newPage();
  page.on("console", (m) => console.log("page: " + m.text()));

  // Without the permission the page cannot reach the agent, and says so.
  await page.goto(pageUrl);
  await page.locator('tr[data-path="/Docs/plan.txt"] button').click();
  await page.locator("#message.error").waitFor({ timeout: 15000 });
  const refused = await page.locator("#message").textContent();
  if (!refused.includes("local network")) fail("no clear message without the permission: " + refused);

  // The user allows it, as the browser's prompt would.
  await context.grantPermissions(["local-network-access"], { origin });
  await page.reload();
  await page.locator('tr[data-path="/Docs/plan.txt"] button').click();
  // Through the authorise step and back; the page edits again by itself.
  await page.waitForURL(origin + "/", { timeout: 30000 });
  await page.locator("#message.info", { hasText: "is open in your application" })
    .waitFor({ timeout: 30000 });
  // The stand-in application saves; the agent uploads it and the page's
  // status poll marks the row.
  await page.locator('tr[data-path="/Docs/plan.txt"][data-modified="true"]')
    .waitFor({ timeout: 90000 });
  await page.screenshot({ path: screenshot, fullPage: true });
  const version = await page.locator('tr[data-path="/Docs/plan.txt"] td').nth(1).textContent();
  if (Number(version) < 2) fail("the row shows version " + version);
  console.log("edit_flow: ok, version " + version);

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
