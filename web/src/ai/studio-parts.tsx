// The pieces both studios show and handle alike: the way back to the vault and the text a failure
// leaves for the user.
import { useNavigate } from '@solidjs/router';

/** The failure's own message, or the fallback where it has none. */
export const messageOf = (error: unknown, fallback: string) =>
  (error instanceof Error && error.message) || fallback;

export function BackToVaultButton() {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      class="btn btn-ghost btn-sm"
      aria-label="Back to vault"
      onClick={() => navigate('/dashboard')}
    >
      ←
    </button>
  );
}
