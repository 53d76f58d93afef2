// Content-security texts shared by the page build and the local test server.

// The page's own policy (main and settings pages), on top of the shell's.
export const PAGE_POLICY =
  "style-src 'self'; img-src 'self' data: zbcover: http://zbcover.localhost; font-src 'self'; " +
  "media-src blob:; frame-src 'none'; child-src 'none'; worker-src 'none'; connect-src ipc: http://ipc.localhost";

// The shell's production policy; the test server sends it as a header the way the shell attaches it.
export function shellPolicy(scheme = "zolva", scriptHashes = []) {
  const script = ["'self'", ...scriptHashes].join(" ");
  return [
    "default-src 'self'",
    `script-src ${script}`,
    "style-src 'self' 'unsafe-inline' blob:",
    "img-src 'self' blob: data: zbcover: http://zbcover.localhost",
    "font-src 'self' blob: data:",
    "media-src blob:",
    "connect-src ipc: http://ipc.localhost zobook://localhost http://zobook.localhost",
    "frame-src blob:",
    "child-src blob:",
    "worker-src blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    `frame-ancestors ${scheme}://localhost http://${scheme}.localhost`,
  ].join("; ");
}
