// The dialogs plugin's page script: alert shows a native message and returns at once; confirm
// shows a native OK / Cancel dialog and answers with a promise of the choice. A page that calls
// confirm synchronously gets the promise, which is always truthy. prompt stays the web view's.
(function () {
  'use strict';
  const invoke = window.__QVN_INTERNALS__.invoke;
  const text = (args) => (args.length === 0 ? '' : String(args[0]));

  window.alert = function alert(...args) {
    invoke('plugin:dialog|message', { message: text(args) }).catch(() => {});
  };

  window.confirm = async function confirm(...args) {
    try {
      const answer = await invoke('plugin:dialog|message', {
        message: text(args),
        okLabel: 'OK',
        cancelLabel: 'Cancel',
      });
      return answer === true;
    } catch {
      return false;
    }
  };
})();
