// The landing page's CSS-in-JS classes, created by the entry module before the first render.
import { css } from '../shell/css';

export const homeStyles = {
  hero: css`
    min-height: 60vh;
    display: flex;
    flex-direction: column;
    align-items: center;
    justify-content: center;
    text-align: center;
    gap: 1rem;
    padding: 3rem 1.5rem;
  `,
  title: css`
    font-size: clamp(2rem, 6vw, 3.5rem);
    font-weight: 800;
    line-height: 1.1;
  `,
};
