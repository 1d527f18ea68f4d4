import { FileManager } from '../files/FileManager';

export default function Dashboard() {
  return <FileManager />;
}
