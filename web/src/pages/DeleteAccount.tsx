import { DeleteAccount } from '../accounts/DeleteAccount';

export default DeleteAccount;
