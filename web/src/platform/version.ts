// The web client's version: sent with every request so the service can refuse outdated clients.
// It lives apart from the API client because the fetch redirect of the platform bridge, which the
// API client builds on, needs it too.
export const CLIENT_VERSION = '0.5.0';
