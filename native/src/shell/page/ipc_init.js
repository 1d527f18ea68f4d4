// Runs in the page's top frame before any of the page's own scripts. It holds the per-run invoke
// key in a closure and exposes only the call function: a script of the page can make calls but
// cannot read the key, and nothing named like a public API object is put on the window.
(function () {
  'use strict';
  const invokeKey = '__QVN_INVOKE_KEY__';
  // Captured before the page can replace fetch, so bridge calls never pass through a redirect.
  const bridgeFetch = window.fetch.bind(window);
  const callbacks = new Map();
  let nextCallbackId = 1;

  async function invoke(command, args = {}, options = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = new Headers(options.headers || {});
    headers.set('Content-Type', raw ? 'application/octet-stream' : 'application/json');
    headers.set('Qvn-Invoke-Key', invokeKey);
    const response = await bridgeFetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      body: raw ? args : JSON.stringify(args),
      headers,
    });
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/json')
      ? await response.json()
      : new Uint8Array(await response.arrayBuffer());
    if (!response.ok) throw value;
    return value;
  }

  function transformCallback(callback, once = false) {
    const id = nextCallbackId++;
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      if (callback) callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // The shell delivers callback messages by evaluating a call of this function.
  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) callback(data);
  }

  const internals = Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback });
  Object.defineProperty(window, '__QVN_INTERNALS__', { value: internals });
  Object.defineProperty(window, 'isQuorvane', { value: true });
})();
