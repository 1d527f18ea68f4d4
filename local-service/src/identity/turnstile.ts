// A stand-in of the captcha provider's browser script, served beside the fake sign-in script so
// the captcha field can be tried without the provider. It offers what the field uses:
// `turnstile.render(container, options)` answering a widget id and `turnstile.remove(id)`. The
// rendered widget is two buttons: "Verify" solves the challenge (the site key "fails" makes it
// report a widget error instead) and "Expire" lets the token lapse. Every render and removal is
// kept in `window.__fakeTurnstile` for the test to read.
export function turnstileScript(): string {
  return `(() => {
  const state = (window.__fakeTurnstile = { rendered: [], removed: [] });
  let next = 0;
  const widgets = new Map();
  window.turnstile = {
    render(target, options) {
      const container = typeof target === 'string' ? document.querySelector(target) : target;
      const id = 'fake-widget-' + ++next;
      const box = document.createElement('div');
      box.dataset.fakeTurnstile = id;
      const verify = document.createElement('button');
      verify.type = 'button';
      verify.textContent = 'Verify';
      verify.dataset.fakeTurnstileVerify = '';
      verify.addEventListener('click', () => {
        if (options.sitekey === 'fails') options['error-callback'] && options['error-callback']('110200');
        else options.callback && options.callback('fake-token:' + options.action + ':' + id);
      });
      const expire = document.createElement('button');
      expire.type = 'button';
      expire.textContent = 'Expire';
      expire.dataset.fakeTurnstileExpire = '';
      expire.addEventListener('click', () => options['expired-callback'] && options['expired-callback']());
      box.append(verify, expire);
      container.append(box);
      widgets.set(id, box);
      state.rendered.push({ id, sitekey: options.sitekey, action: options.action, theme: options.theme, size: options.size });
      return id;
    },
    remove(id) {
      const box = widgets.get(id);
      if (box) box.remove();
      widgets.delete(id);
      state.removed.push(id);
    },
  };
})();
`;
}
