import { MySharesView } from '../sharing/MySharesView';

export default function MyShares() {
  return <MySharesView />;
}
