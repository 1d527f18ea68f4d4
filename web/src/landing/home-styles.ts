// The landing page's CSS-in-JS classes, created by the entry module before the first render.
import { css } from '../ui/css';

export const CARD_COLOURS = ['#42aeec', '#8b5cf6', '#22c55e', '#f87171'] as const;

const reduced = '@media (prefers-reduced-motion: reduce)';

export const homeStyles = {
  page: css`
    display: flex;
    flex-direction: column;
    gap: 3.5rem;
    padding: 2rem 1rem 3rem;
    max-width: 72rem;
    margin: 0 auto;
  `,
  heroWrap: css`
    position: relative;
    display: flex;
    flex-direction: column;
    align-items: center;
    gap: 1.25rem;
    text-align: center;
  `,
  heroCard: css`
    position: relative;
    width: 100%;
    max-width: 48rem;
    border-radius: 1.5rem;
    padding: clamp(1.5rem, 4vw, 2.5rem);
    border: 1px solid color-mix(in oklab, var(--color-base-content) 12%, transparent);
    box-shadow: 0 18px 50px -20px rgb(0 0 0 / 0.45);
    background:
      radial-gradient(
        circle at 20% 20%,
        color-mix(in oklab, var(--color-primary) 30%, transparent),
        transparent 60%
      ),
      radial-gradient(
        circle at 80% 80%,
        color-mix(in oklab, var(--color-secondary) 28%, transparent),
        transparent 60%
      ),
      linear-gradient(160deg, var(--color-base-200), var(--color-base-100));
    background-size: cover;
    background-position: center;
    display: flex;
    justify-content: center;
  `,
  logoFrame: css`
    width: 176px;
    height: 176px;
    display: grid;
    place-items: center;
    @media (min-width: 640px) {
      width: 224px;
      height: 224px;
    }
  `,
  logo: css`
    width: 100%;
    height: 100%;
    animation: qvn-logo-float 6s ease-in-out infinite;
    @keyframes qvn-logo-float {
      0%,
      100% {
        transform: translateY(0);
      }
      50% {
        transform: translateY(-8px);
      }
    }
    ${reduced} {
      animation: none;
    }
  `,
  bigButton: css`
    transition: transform 0.18s ease;
    &:hover {
      transform: scale(1.03);
    }
    &:active {
      transform: scale(0.97);
    }
  `,
  grid: css`
    display: grid;
    grid-template-columns: repeat(auto-fit, minmax(240px, 1fr));
    gap: 1.25rem;
  `,
  card: css`
    --card: var(--qvn-card-colour);
    display: flex;
    flex-direction: column;
    align-items: center;
    gap: 0.75rem;
    padding: 1.5rem 1.25rem;
    text-align: center;
    border-radius: 1.25rem;
    border: 1px solid color-mix(in oklab, var(--color-base-content) 10%, transparent);
    background: linear-gradient(
      160deg,
      color-mix(in oklab, var(--card) 22%, var(--color-base-100)),
      color-mix(in oklab, var(--card) 6%, var(--color-base-100))
    );
    box-shadow: 0 10px 30px -18px rgb(0 0 0 / 0.5);
    transition:
      opacity 0.65s cubic-bezier(0.2, 0, 0, 1),
      transform 0.3s ease,
      box-shadow 0.3s ease,
      border-color 0.3s ease;
    &.reveal-in:hover {
      transform: translateY(-4px);
      box-shadow: 0 18px 40px -18px rgb(0 0 0 / 0.6);
      border-color: color-mix(in oklab, var(--card) 45%, transparent);
    }
  `,
  animation: css`
    width: 96px;
    height: 96px;
    @media (min-width: 640px) {
      width: 112px;
      height: 112px;
    }
  `,
  cta: css`
    border-radius: 1.5rem;
    padding: clamp(2rem, 5vw, 3rem);
    text-align: center;
    color: var(--color-primary-content);
    background: linear-gradient(135deg, var(--color-primary), var(--color-secondary));
  `,
  pulse: css`
    transition: transform 0.18s ease;
    animation: qvn-cta-pulse 2.4s ease-out infinite;
    &:hover {
      transform: scale(1.04);
    }
    @keyframes qvn-cta-pulse {
      0% {
        box-shadow: 0 0 0 0 rgb(255 255 255 / 0.55);
      }
      100% {
        box-shadow: 0 0 0 18px rgb(255 255 255 / 0);
      }
    }
    ${reduced} {
      animation: none;
    }
  `,
};
