// The local-storage values a finished sign-in leaves behind: "user_id" and "user_email" are the
// signed-in marker the route guards test; "npub" is the chat's public key.

export function writeSignedInMarker(values: {
  userId?: string;
  email: string;
  npub?: string;
}): void {
  if (values.userId) localStorage.setItem('user_id', values.userId);
  localStorage.setItem('user_email', values.email);
  if (values.npub) localStorage.setItem('npub', values.npub);
}
