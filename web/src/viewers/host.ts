// What the viewers and editors use of the file manager that opened them.
import type { FileManagerContext } from '../files/context';

export type ViewerHost = Pick<
  FileManagerContext,
  | 'currentDirectory'
  | 'getCurrentDirectoryFileList'
  | 'fetchUserFileList'
  | 'clearSelection'
  | 'getUniqueName'
  | 't'
>;
