// Values of the build-settings profile, written into the modules by the web build.
declare const __QVN_WEB_ORIGIN__: string;
declare const __QVN_SUPPORT_EMAIL__: string;
declare const __QVN_GOOGLE_CLIENT_ID__: string;
declare const __QVN_PLAY_STORE_URL__: string;
declare const __QVN_GOOGLE_ACCOUNTS_ORIGIN__: string;
declare const __QVN_CHAT_RELAYS__: string[];
declare const __QVN_BLOB_SERVERS__: string[];
declare const __QVN_VIEWER_MAX_BYTES__: number;
