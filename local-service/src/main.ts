// `npm run start`: the stand-in on the local profile's ports until SIGINT or SIGTERM.
import { optionsFromEnvironment } from './config.ts';
import { startService } from './service.ts';

const options = optionsFromEnvironment();
const service = await startService(options).catch((e: Error) => {
  console.error(`local-service: cannot start: ${e.message}`);
  process.exit(1);
});
console.log(
  `local-service: API ${service.apiBase}, bucket ${service.bucketOrigin}, control ${service.controlOrigin}, ` +
    `state ${options.dbPath}`,
);

let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    void service.close().then(() => process.exit(0));
  });
}
