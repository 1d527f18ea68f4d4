// The e-mail outbox: every message the stand-in "sends" stays here, in memory, for the control
// port. With the option `printMail` each one is also shown on the console (recipient, subject,
// code), so a developer running the client against the stand-in finds the code there.
export interface Mail {
  id: number;
  to: string;
  scope: string;
  subject: string;
  text: string;
  code: string;
  sent_at: string;
}

export class Outbox {
  private mails: Mail[] = [];
  private nextId = 1;

  constructor(private readonly options: { printMail: boolean } = { printMail: false }) {}

  send(to: string, scope: string, code: string, ttlSeconds: number): void {
    const minutes = Math.max(1, Math.round(ttlSeconds / 60));
    const mail: Mail = {
      id: this.nextId++,
      to,
      scope,
      subject: 'Your Quorvane verification code',
      text: `Your Quorvane verification code is ${code}. It expires in ${minutes} minutes.`,
      code,
      sent_at: new Date().toISOString(),
    };
    this.mails.push(mail);
    if (this.options.printMail)
      console.log(`mail   to ${mail.to}: "${mail.subject}" (${scope}), code ${mail.code}`);
  }

  /** A mail without a code: notices and forwarded messages. */
  notify(to: string, scope: string, subject: string, text: string): void {
    const mail: Mail = {
      id: this.nextId++,
      to,
      scope,
      subject,
      text,
      code: '',
      sent_at: new Date().toISOString(),
    };
    this.mails.push(mail);
    if (this.options.printMail) console.log(`mail   to ${mail.to}: "${mail.subject}" (${scope})`);
  }

  /** The mails to an address (any letter case), or all. */
  list(to?: string): Mail[] {
    const wanted = to?.toLowerCase();
    return this.mails.filter((m) => wanted === undefined || m.to.toLowerCase() === wanted);
  }

  clear(): void {
    this.mails = [];
  }
}
