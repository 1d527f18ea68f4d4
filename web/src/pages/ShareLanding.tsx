import { ShareLandingView } from '../sharing/ShareLandingView';

export default function ShareLanding() {
  return <ShareLandingView />;
}
