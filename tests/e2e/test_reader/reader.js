// SPDX-License-Identifier: MIT
// A stand-in reader for the host's end-to-end tests: it keeps the contract
// (posts "loaded" once per load, accepts book messages) and records what
// arrived so that the tests can compare it with the files on disk.
"use strict";

window.received = [];
window.cleanupReads = 0;
window.ReaderApp = {
  get cleanup() {
    window.cleanupReads += 1;
    return undefined;
  },
};

function decode(text) {
  // fromBase64 skips ASCII whitespace itself, CR LF included.
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
  const binary = atob(text.replace(/\r\n/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
}

window.addEventListener("message", async (event) => {
  const data = event.data;
  const entry = { at: window.received.length, kind: typeof data };
  window.received.push(entry);
  if (!data || typeof data !== "object" || data.type !== "epub_path") return;
  entry.keys = Object.keys(data);
  entry.path = data.path;
  entry.base64Length = data.file.length;
  entry.crlfLines = data.file.split("\r\n").length - 1;
  const bytes = decode(data.file);
  entry.size = bytes.length;
  // Tells the host's benchmarks the moment the book is bytes again.
  chrome.webview.postMessage({ decoded: bytes.length });
  entry.sha256 = hex(await crypto.subtle.digest("SHA-256", bytes));
  entry.done = true;
  // And what arrived, for tests that run without WebDriver.
  chrome.webview.postMessage({ book: { path: entry.path, size: entry.size, sha256: entry.sha256 } });
  document.getElementById("status").textContent = `${data.path} (${bytes.length})`;
});

chrome.webview.postMessage("loaded");
