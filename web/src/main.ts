// Entry of the web application. The application's start-up grows here; for now it shows the
// product name so the pipeline from the web build to the window can be seen working.
import './styles.css';
import { isQuorvane } from './platform/core';

const root = document.getElementById('root');
if (root) {
  const title = document.createElement('h1');
  title.textContent = 'Quorvane';
  root.replaceChildren(title);
  root.dataset.shell = isQuorvane() ? 'native' : 'browser';
}
