// What the viewers and editors use of the screen that opened them: its translations, the open
// folder and its records (the siblings a saved copy's name is made unique against), the listing's
// reload and the selection. The file manager's context implements it; the viewers never import
// the file manager.
import type { DirectoryRef, FileRecord } from '../vault/records';

export interface ViewerHost {
  /** The page translator: the dashboard text of a key, else the fallback. */
  t: (key: string, fallback: string) => string;
  currentDirectory: () => DirectoryRef;
  /** The shown records: the siblings against which new names are made unique. */
  getCurrentDirectoryFileList: () => FileRecord[];
  fetchUserFileList: (directory?: DirectoryRef, force?: boolean) => Promise<void>;
  clearSelection: () => void;
  getUniqueName: (name: string, isFolder: boolean, siblings: FileRecord[]) => Promise<string>;
}
