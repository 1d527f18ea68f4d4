import { SharedWithMeView } from '../sharing/SharedWithMeView';

export default function SharedWithMe() {
  return <SharedWithMeView />;
}
