// Runs in the page's top frame before any of the page's own scripts. It holds the per-run invoke
// key in a closure and exposes only the call function; nothing named like a public API object is
// put on the window.
//
// A page script can replace any global or prototype method (fetch, Headers, Request,
// Headers.prototype.set, Object.prototype getters ...) before it makes a call. So the key is
// handed only to code taken here, before the page runs: the fetch function captured below, and
// request options built as null-prototype objects whose fields are own data properties, which
// fetch reads without running any script of the page. No page-replaceable function ever
// receives the key or an object holding it.
(function () {
  'use strict';
  const invokeKey = '__QVN_INVOKE_KEY__';
  // Captured before the page can replace fetch, so bridge calls never pass through a redirect.
  const bridgeFetch = window.fetch.bind(window);
  const NativeHeaders = window.Headers;
  const forEachHeader = Function.prototype.call.bind(NativeHeaders.prototype.forEach);
  const callbacks = new Map();
  let nextCallbackId = 1;
  // The byte channel of the shell's web-process extension, when it is loaded: taken off the
  // window before the page runs, so only the functions below can reach it.
  const byteChannel = typeof window.__QVN_BYTE_CHANNEL__ === 'function' ? window.__QVN_BYTE_CHANNEL__ : null;
  delete window.__QVN_BYTE_CHANNEL__;
  const NativePromise = Promise;
  const NativeUint8Array = Uint8Array;
  const parseJson = JSON.parse;
  const stringifyJson = JSON.stringify;
  const decodeUtf8 = ((decoder) => (bytes) => decoder.decode(bytes))(new TextDecoder());

  // The caller's headers (they never hold the key) as a null-prototype record of lower-case
  // names, so the bridge's own two headers below replace rather than join a caller's.
  function requestHeaders(callerHeaders, raw) {
    const headers = { __proto__: null };
    if (callerHeaders) {
      forEachHeader(new NativeHeaders(callerHeaders), (value, name) => {
        headers[name] = value;
      });
    }
    headers['content-type'] = raw ? 'application/octet-stream' : 'application/json';
    headers['qvn-invoke-key'] = invokeKey;
    return headers;
  }

  // Options besides headers: `jsonText` true sends byte arguments as the JSON text they hold
  // (large byte arrays the caller wrote itself), and `response` true answers the response as it
  // came, so a caller can read a large JSON reply while it streams in.
  async function invoke(command, args = {}, options = {}) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const jsonText = bytes && !!options && options.jsonText === true;
    const init = {
      __proto__: null,
      method: 'POST',
      body: bytes ? args : JSON.stringify(args),
      headers: requestHeaders(options && options.headers, bytes && !jsonText),
    };
    const response = await bridgeFetch('ipc://localhost/' + encodeURIComponent(command), init);
    if (options && options.response === true) return response;
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/json')
      ? await response.json()
      : new Uint8Array(await response.arrayBuffer());
    if (!response.ok) throw value;
    return value;
  }

  // A native command by the byte channel: `args`' Uint8Array members travel as raw bytes beside
  // the JSON text of the others, and a byte reply arrives as a Uint8Array made by the extension,
  // or as a view of the start of `into` when the caller offers that array and the reply fits
  // (a JSON reply as its value). The shell checks the call exactly as an ipc:// one. Rejects
  // with the error value.
  function invokeBytes(command, args = {}, into = null) {
    const names = [];
    const views = [];
    const plain = {};
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (value instanceof NativeUint8Array) {
        names.push(key);
        views.push(value);
      } else {
        plain[key] = value;
      }
    }
    return new NativePromise((resolve, reject) => {
      byteChannel('/' + encodeURIComponent(command), invokeKey, stringifyJson(plain), names, views, (status, type, body) => {
        if (status === 0) return reject(new Error(body));
        let value;
        try {
          const json = type.startsWith('application/json');
          if (typeof body === 'string') value = json ? parseJson(body) : body;
          else value = json ? parseJson(decodeUtf8(body)) : body;
        } catch (error) {
          return reject(error);
        }
        if (status >= 200 && status < 300) resolve(value);
        else reject(value);
      }, into instanceof NativeUint8Array ? into : null);
    });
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

  const internals = Object.freeze(
    byteChannel
      ? { invoke, invokeBytes, transformCallback, unregisterCallback, runCallback }
      : { invoke, transformCallback, unregisterCallback, runCallback },
  );
  Object.defineProperty(window, '__QVN_INTERNALS__', { value: internals });
  Object.defineProperty(window, 'isQuorvane', { value: true });
})();
