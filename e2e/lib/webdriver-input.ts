// Trusted input for the plugin tests: a WebDriver element click is a real user gesture, which
// the web view requires before it lets the page open a window. The session's request method is
// private to webdriver.ts; this reaches it without changing that file.
import type { WebDriverSession } from './webdriver.ts';

type Send = (method: string, path: string, body?: unknown) => Promise<unknown>;

function sender(session: WebDriverSession): Send {
  const send = (session as unknown as { send: Send }).send;
  return send.bind(session);
}

/** Clicks the first element matching `css` as the user would. */
export async function clickElement(session: WebDriverSession, css: string): Promise<void> {
  const send = sender(session);
  const element = (await send('POST', '/element', { using: 'css selector', value: css })) as Record<
    string,
    string
  >;
  const id = Object.values(element)[0];
  await send('POST', `/element/${id}/click`, {});
}
