// Opens the live page in headless Chromium and prints what it shows as one
// JSON object: header fields, the legend of each plot, the table rows, and
// how many elements the instrument's text could have made. Keeps a
// screenshot.
//
//   node page_check.js URL CHANNELS SCREENSHOT
//
// Waits (bounded) until the table has CHANNELS rows and each plot one trace
// per row; then, with the instrument silent, until the age of the last
// reading turns red.
'use strict';

const { chromium } = require('playwright-core');

async function main() {
  const [url, channels, screenshot] = process.argv.slice(2);
  const want = Number(channels);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 1100 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.goto(url);
    await page.click('#frequency-toggle');
    await page.waitForFunction((n) =>
      document.querySelectorAll('#latest tbody tr').length === n &&
      document.querySelectorAll('#temperature-plot .u-legend .u-series').length === n + 1 &&
      document.querySelectorAll('#frequency-plot .u-legend .u-series').length === n + 1,
    want, { timeout: 15000 });
    // The page draws four times a second: let the last readings in.
    await page.waitForTimeout(1000);
    const shown = await page.evaluate(() => {
      const text = (sel) => document.querySelector(sel).textContent;
      const legend = (id) => [...document.querySelectorAll(id + ' .u-legend .u-series')]
        .slice(1).map((s) => s.querySelector('.u-label').textContent);
      return {
        serial: text('#serial'),
        unit: text('#unit'),
        phase: text('#phase'),
        age: text('#age'),
        temperature_legend: legend('#temperature-plot'),
        frequency_legend: legend('#frequency-plot'),
        rows: [...document.querySelectorAll('#latest tbody tr')]
          .map((tr) => [...tr.cells].map((td) => td.textContent)),
        markup_elements: document.querySelectorAll('body u, body b, body i, body script:not([src])').length,
      };
    });
    shown.errors = errors;
    await page.screenshot({ path: screenshot, fullPage: true });
    // The instrument is silent now (the test stopped it): the age turns red.
    shown.stale = await page.waitForSelector('#age.stale', { timeout: 15000 })
      .then(() => true, () => false);
    process.stdout.write(JSON.stringify(shown) + '\n');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
