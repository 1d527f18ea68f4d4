import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function ExportData() {
  return <PlaceholderPage name="Export data" />;
}
