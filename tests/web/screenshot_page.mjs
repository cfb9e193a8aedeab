// Opens a page in headless Chromium, waits until the page says it is drawn
// (its body's data-drawn is "yes") and takes a screenshot of it:
//   node screenshot_page.mjs URL OUT.png [WIDTH HEIGHT]
// The browser is Debian's (CHROMIUM, default /usr/bin/chromium). Exits 1,
// with the reason, when the page is not drawn within 60 s.
import { chromium } from 'playwright-core';

const [url, out, width = '800', height = '600'] = process.argv.slice(2);
if (!url || !out) {
  console.error('usage: node screenshot_page.mjs URL OUT.png [WIDTH HEIGHT]');
  process.exit(2);
}
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  // Nothing fetched but the page's own requests.
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: +width, height: +height } });
  await page.goto(url, { timeout: 60000 });
  await page.waitForFunction(() => document.body && document.body.dataset.drawn === 'yes',
    null, { timeout: 60000 });
  // The tiles have come; two frames later they are on the screen.
  await page.evaluate(() => new Promise((done) =>
    requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.screenshot({ path: out });
} catch (e) {
  console.error(`${url}: ${e.message.split('\n')[0]}`);
  process.exitCode = 1;
} finally {
  await browser.close();
}
