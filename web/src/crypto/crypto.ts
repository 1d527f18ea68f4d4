// The crypto module as one entry: what the application and its test harnesses import.
export * from './codecs';
export * from './sealed';
export * from './keys';
export * from './share-keys';
