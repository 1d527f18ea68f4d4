import { Contact } from '../landing/Contact';

export default Contact;
