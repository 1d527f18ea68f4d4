// The application's CSS-in-JS instance. Its style elements carry the nonce of the document's
// first script element, the one the shell stamps into each answer of "index.html".
import createEmotion from '@emotion/css/create-instance';

function documentNonce(): string | undefined {
  if (typeof document === 'undefined') return undefined;
  return document.querySelector('script')?.nonce || undefined;
}

export const { css, cx, keyframes, injectGlobal, cache } = createEmotion({
  key: 'qvn',
  nonce: documentNonce(),
});
