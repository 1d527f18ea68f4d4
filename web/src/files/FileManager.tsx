// The file manager's screen (route /dashboard): search and filters, the selection bar, the list
// card with the folder bar, the records and the paging sentinel, the empty states, the Add New
// menu and the transfer buttons.
import { useNavigate } from '@solidjs/router';
import {
  ArrowDown,
  ArrowUp,
  Check,
  Download,
  LayoutGrid,
  List,
  Mic,
  Plus,
  Upload,
  X,
} from 'lucide-solid';
import {
  For,
  Show,
  createEffect,
  createMemo,
  createSignal,
  on,
  onCleanup,
  onMount,
  type JSX,
} from 'solid-js';
import { loadDashboardDictionary } from '../lang/loaders';
import { setSessionExpiredHandler } from '../platform/client';
import { confirmDialog } from '../ui/dialogs';
import { closeAllDialogs } from '../ui/open-dialog';
import { clearStoredState } from '../platform/session';
import { displayMessage } from '../ui/toast';
import { usePageTranslation } from '../ui/usePageTranslation';
import { fill, openNewFolderDialog, type Tr } from './dialogs';
import { EmptyState } from './EmptyState';
import { FileFilterBar } from './FileFilterBar';
import { createSearch, searchByFilters } from './filter-search';
import { FolderNavigator } from './FolderNavigator';
import { InfiniteScrollSentinel } from './InfiniteScrollSentinel';
import { createFileManagerContext } from './context';
import { downloadRecord, downloadSelection, stopAllDownloads } from './downloads';
import { openItemMenu } from './item-menu';
import { endsWithAny, openActionFor, PLAYLIST_AUDIO } from '../vault/kinds';
import { ModalDialog } from '../ui/ModalDialog';
import { openMoveDialog } from './MoveDialog';
import { routeForAiPrompt } from '../ai/handoff';
import { deleteFiles } from './operations';
import {
  BIN_ID,
  isInBin,
  ROOT_ID,
  rootRef,
  VAULT_CHANGED_EVENT,
  type FileRecord,
} from '../vault/records';
import { FileGridCard, FileListRow } from './RecordViews';
import { RenderMore, RESULTS_BATCH } from './RenderMore';
import { SelectionActionBar } from './SelectionActionBar';
import {
  chooseSortKey,
  readPrefs,
  sortFiles,
  writePref,
  type SortKey,
  type ViewPrefs,
} from './search';
import { createPageFileManager, initFileCache, searchCache } from './start';
import { getAllCachedFiles } from '../crypto/chat-db';
import { throttle } from '../ui/throttle';
import { loadAnimationPlayer } from '../ui/lazy-libraries';
import { scanAndPromptInterruptedUploads } from '../transfers/resume-dialog';
import {
  addNewExtended,
  downloadButton,
  downloadsRunning,
  downloadList,
  hintTransfer,
  resumeOffer,
  uploadButton,
  type TransferButton,
} from '../transfers/status';
import { pressUploadButton, stopAllUploads } from '../transfers/upload-engine';
import { TransferListDialog } from '../transfers/TransferListDialog';

const PULL_THRESHOLD = 80;

export function FileManager() {
  const navigate = useNavigate();
  const t = usePageTranslation(loadDashboardDictionary);
  const tr: Tr = (key, fallback) => {
    const text = t(key);
    return typeof text === 'string' && text !== '' ? text : fallback;
  };

  const manager = createPageFileManager(
    (key, fallback) => {
      const text = tr(key, fallback);
      return key === 'search_in' && !text.endsWith(' ') ? `${text} ` : text;
    },
    () => void search.clearSearch(),
  );
  const search = createSearch({
    allCached: getAllCachedFiles,
    searchByFilters: (filters) => searchByFilters(filters, searchCache),
    currentFolderId: () => manager.currentDirectory().FolderId,
    fullFileList: manager.fullFileList,
    clearSelection: () => manager.setSelectedFiles([]),
  });

  onCleanup(manager.addMirror(search.mirror));

  const [prefs, setPrefs] = createSignal<ViewPrefs>(readPrefs());
  const updatePrefs = (next: ViewPrefs, key: keyof ViewPrefs) => {
    setPrefs(next);
    writePref(key, next);
  };
  const [sortOpen, setSortOpen] = createSignal(false);
  const [addOpen, setAddOpen] = createSignal(false);
  const [barHidden, setBarHidden] = createSignal(false);
  const [pull, setPull] = createSignal({ pulling: false, refreshing: false, distance: 0 });
  const [dragover, setDragover] = createSignal(false);

  const shown = createMemo(() => (search.searchMode() ? search.results() : manager.files()));
  // eslint-disable-next-line solid/reactivity -- the context calls the accessor where it reads the list
  const context = createFileManagerContext(manager, tr, shown);
  const sorted = createMemo(() => sortFiles(shown(), prefs()));
  // Search results are drawn a batch at a time; each new list starts again with one batch.
  const [drawnCount, setDrawnCount] = createSignal(RESULTS_BATCH);
  const drawn = createMemo(() => {
    const list = sorted();
    if (!search.searchMode()) return list;
    return list.length > drawnCount() ? list.slice(0, drawnCount()) : list;
  });
  createEffect(on(sorted, () => setDrawnCount(RESULTS_BATCH), { defer: true }));
  const atRoot = () => manager.currentDirectory().FolderId === ROOT_ID;
  const inBin = () => manager.currentDirectory().FolderId === BIN_ID;
  // The list waits for the start to settle the cache, not for the cache itself: a cache that
  // cannot open leaves the folder listed without it.
  const busy = () => manager.isLoading() || !manager.cacheSettled();
  const emptyVault = () =>
    manager.cacheSettled() &&
    !manager.isLoading() &&
    !search.searchMode() &&
    atRoot() &&
    manager.files().length === 0 &&
    manager.listedOnce() &&
    !manager.loadError();

  const parentQuery = () =>
    atRoot() ? '' : `?parent=${encodeURIComponent(manager.currentDirectory().FolderId)}`;
  const newDocument = () => navigate(`/ai/document${parentQuery()}`);
  const createImage = () => navigate(`/ai/image${parentQuery()}`);

  let filePicker!: HTMLInputElement;
  const upload = () => filePicker.click();
  // The Add New menu in its order: each entry's id, its label and its action.
  const addMenu = [
    ['upload_button', () => tr('menu_upload', 'Upload'), upload],
    [
      'new_folder',
      () => tr('menu_new_folder', 'New Folder'),
      () => openNewFolderDialog(manager, tr),
    ],
    ['new_document', () => tr('menu_new_document', 'New Document'), newDocument],
    [
      'open_image_creation_dialog_button',
      () => tr('menu_create_image_ai', 'Create Image with AI'),
      createImage,
    ],
  ] as const;
  const startUploads = (files: FileList | File[]) => {
    // Nothing is made inside the bin.
    if (files.length === 0 || inBin()) return;
    hintTransfer('upload');
    void context.uploadFiles(files);
  };

  function openRecord(record: FileRecord): void {
    if (record.IsFolder) {
      void manager.openFolder(record);
      return;
    }
    const action = openActionFor(record, prefs().viewMode);
    if (action === 'download') {
      void downloadRecord(manager, record, tr);
      return;
    }
    const open = {
      playlist: context.openPlaylist,
      editor: context.openFileEditorDialog,
      audio: (r: FileRecord) => context.openAudioPlayerDialog(r),
      video: context.openVideoPlayerDialog,
      image: context.openImagePreviewDialog,
      pdf: context.openPdfViewerDialog,
    }[action];
    open(record);
  }

  /** Play queue: the selected audio files in selection order, from the first. */
  function playQueue(): void {
    const queue = manager
      .selectedFiles()
      .filter((r) => !r.IsFolder && endsWithAny((r.Filename ?? '').toLowerCase(), PLAYLIST_AUDIO));
    if (queue.length === 0) return;
    manager.setSelectedFiles([]);
    context.openAudioPlayerDialog(queue[0]!, { queue, queueIndex: 0 });
  }

  function bulkDownload(): void {
    void downloadSelection(manager, manager.selectedFiles(), tr);
  }

  function bulkDelete(): void {
    const records = manager.selectedFiles();
    if (records.length === 0) return;
    const hard = records[0]!.deletionStatus === 'trashed' || isInBin(records[0]!);
    confirmDialog({
      headline: fill(tr('delete_items_title', 'Delete {{count}} items?'), {
        count: records.length,
      }),
      description: tr('delete_items_desc', 'This action cannot be undone.'),
      confirmText: tr('confirm', 'Confirm'),
      cancelText: tr('cancel', 'Cancel'),
      onConfirm: async () => {
        await deleteFiles(
          manager,
          records.map((r) => r.FileId),
          hard ? 'hard' : 'soft',
          tr,
        );
        manager.setSelectedFiles([]);
      },
    });
  }

  // Dictation into the search field.
  let recognition: {
    start(): void;
    onresult: unknown;
    onerror: unknown;
    onend: unknown;
    continuous: boolean;
    interimResults: boolean;
  } | null = null;
  let recognising = false;
  const dictate = throttle(() => {
    const Recognition =
      (window as unknown as Record<string, unknown>).SpeechRecognition ??
      (window as unknown as Record<string, unknown>).webkitSpeechRecognition;
    if (typeof Recognition !== 'function') {
      displayMessage(tr('vocal_search_unsupported', 'Vocal search is not supported.'));
      return;
    }
    if (!recognition) {
      recognition = new (Recognition as new () => NonNullable<typeof recognition>)();
      recognition.continuous = false;
      recognition.interimResults = false;
      recognition.onresult = (event: { results: ArrayLike<ArrayLike<{ transcript: string }>> }) => {
        recognising = false;
        const text = event.results[0]?.[0]?.transcript;
        if (typeof text === 'string') void search.setSearchText(text);
      };
      recognition.onerror = (event: { error: string }) => {
        recognising = false;
        console.error('Speech Recognition Error:', event.error);
        displayMessage(`${tr('speech_error', 'Speech error: ')}${event.error}`);
      };
      // A recognition can also end with neither a result nor an error (silence, a lost
      // microphone); it is over all the same, and the next press starts a new one.
      recognition.onend = () => {
        recognising = false;
      };
    }
    if (recognising) {
      console.log('Recognition already running');
      return;
    }
    recognising = true;
    try {
      recognition.start();
    } catch (error) {
      recognising = false;
      console.error('Speech Recognition Error:', error);
    }
  }, 800);

  // The folder bar hides while the list scrolls down, and shows again on the way up or at the top.
  let lastScroll = 0;
  function onScroll(event: Event): void {
    const top = (event.currentTarget as HTMLElement).scrollTop;
    if (top <= 0) setBarHidden(false);
    else if (top - lastScroll > 8) setBarHidden(true);
    else if (lastScroll - top > 8) setBarHidden(false);
    lastScroll = top;
  }

  let container!: HTMLDivElement;
  // Another list under the bar (a search left, another folder) starts with the bar shown: the list
  // may no longer scroll at all, and the browser need not report the jump of its position.
  createEffect(
    on(
      [search.searchMode, manager.currentDirectory],
      () => {
        setBarHidden(false);
        lastScroll = container.scrollTop;
      },
      { defer: true },
    ),
  );

  // Pull to refresh (touch).
  let pullStart: number | null = null;
  const onTouchStart = (e: TouchEvent) => {
    pullStart = container.scrollTop <= 0 && !pull().refreshing ? e.touches[0]!.clientY : null;
  };
  const onTouchMove = (e: TouchEvent) => {
    if (pullStart === null) return;
    const travel = e.touches[0]!.clientY - pullStart;
    if (travel <= 0) return;
    if (e.cancelable) e.preventDefault();
    setPull({
      pulling: true,
      refreshing: false,
      distance: Math.min(PULL_THRESHOLD + 20, travel * 0.4),
    });
  };
  const onTouchEnd = async () => {
    if (pullStart === null) return;
    pullStart = null;
    if (pull().distance >= PULL_THRESHOLD) {
      setPull({ pulling: false, refreshing: true, distance: PULL_THRESHOLD });
      await manager.refresh();
    }
    setPull({ pulling: false, refreshing: false, distance: 0 });
  };

  onMount(() => {
    const unregister = setSessionExpiredHandler(() => {
      clearStoredState();
      manager.setCurrentDirectory(rootRef());
      closeAllDialogs();
      navigate('/signin', { replace: true });
    });
    void initFileCache(manager);
    void scanAndPromptInterruptedUploads(context);
    void loadAnimationPlayer().catch(() => undefined);
    manager.setCurrentDirectory(rootRef());
    const onPop = () => void manager.folderFromUrl().then((ref) => manager.fetchUserFileList(ref));
    window.addEventListener('popstate', onPop);
    // Items put into the open folder from elsewhere (the backup loop) show without a refresh; a
    // burst of them is one reload.
    const reloadChanged = throttle(() => void manager.refreshInPlace(), 1000);
    const onVaultChanged = (event: Event) => {
      const folderId = (event as CustomEvent<{ folderId?: string }>).detail?.folderId;
      if (folderId === manager.currentDirectory().FolderId) reloadChanged();
    };
    window.addEventListener(VAULT_CHANGED_EVENT, onVaultChanged);
    onCleanup(() => {
      unregister();
      window.removeEventListener('popstate', onPop);
      window.removeEventListener(VAULT_CHANGED_EVENT, onVaultChanged);
    });
  });

  const sortLabel = (key: SortKey) =>
    ({
      name: tr('sort_name', 'Name'),
      modified: tr('sort_modified', 'Modified'),
      created: tr('sort_created', 'Created'),
    })[key];
  // The arrow follows the direction as it changes (a component's body runs only once).
  const Arrow = () => (
    <Show
      when={prefs().sortDir === 'asc'}
      fallback={<ArrowDown size={14} aria-hidden={true} data-sort-arrow="desc" />}
    >
      <ArrowUp size={14} aria-hidden={true} data-sort-arrow="asc" />
    </Show>
  );

  const viewProps = (record: FileRecord, index: number) => ({
    record,
    index,
    selected: manager.isSelected(record),
    anySelected: manager.selectedFiles().length > 0,
    onToggle: manager.toggleSelection,
    onActions: (r: FileRecord) => void openItemMenu(manager, r, tr, context, navigate),
    onOpen: openRecord,
    tr,
  });

  return (
    <section
      class="page-enter mx-auto flex max-w-6xl flex-col gap-3 p-3"
      data-page="dashboard"
      data-folder-id={manager.currentDirectory().FolderId}
    >
      <Show when={!emptyVault()}>
        <div class="flex items-center gap-2">
          <label class="input input-bordered flex flex-1 items-center gap-2">
            <input
              id="search-input"
              type="search"
              class="grow"
              placeholder={manager.searchPlaceholder() ?? tr('search_label', 'Search')}
              aria-label={tr('search_label', 'Search')}
              value={search.searchText()}
              onInput={(e) => void search.setSearchText(e.currentTarget.value)}
            />
            <Show when={search.searchText() !== ''}>
              <button
                type="button"
                class="btn btn-ghost btn-xs btn-circle"
                aria-label={tr('clear', 'Clear')}
                onClick={() => void search.setSearchText('')}
              >
                <X size={14} aria-hidden={true} />
              </button>
            </Show>
            <button
              type="button"
              class="btn btn-ghost btn-xs btn-circle"
              aria-label={tr('search_label', 'Search')}
              onClick={() => dictate()}
            >
              <Mic size={14} aria-hidden={true} />
            </button>
          </label>
        </div>
        <FileFilterBar
          filters={search.filters()}
          onChange={(f) => void search.setFilters(f)}
          onOpenBin={() => void manager.openBin()}
          tr={tr}
        />
      </Show>
      <Show when={search.searchMode()}>
        <div class="text-sm font-semibold" data-search-results-label>
          {tr('search_results_label', 'Search results:')}
        </div>
      </Show>
      <Show when={manager.selectedFiles().length > 0}>
        <SelectionBar />
      </Show>

      <div
        id="user-file-list-container"
        ref={container}
        class="card relative h-[calc(100vh-15rem)] min-h-80 overflow-y-auto bg-base-100 shadow"
        classList={{ dragover: dragover() }}
        aria-disabled={pull().refreshing || manager.isLoading() ? 'true' : undefined}
        onScroll={onScroll}
        onTouchStart={onTouchStart}
        onTouchMove={onTouchMove}
        onTouchEnd={() => void onTouchEnd()}
        onDragOver={(e) => {
          e.preventDefault();
          setDragover(true);
        }}
        onDragLeave={(e) => {
          e.preventDefault();
          setDragover(false);
        }}
        onDrop={(e) => {
          e.preventDefault();
          setDragover(false);
          if (e.dataTransfer?.files.length) startUploads(e.dataTransfer.files);
        }}
      >
        <Show when={pull().distance >= 10 || pull().refreshing}>
          <div
            class="flex justify-center"
            style={{ height: `${Math.round(pull().distance / 4) * 4}px` }}
            data-pull-indicator
          >
            <Show
              when={pull().refreshing}
              fallback={
                <div
                  class="radial-progress text-primary"
                  style={{
                    '--value': Math.min(100, (pull().distance / PULL_THRESHOLD) * 100),
                    '--size': '2rem',
                  }}
                />
              }
            >
              <span class="loading loading-spinner" />
            </Show>
          </div>
        </Show>
        <Show when={busy()}>
          <div class="flex flex-col items-center gap-3 p-8" data-loading-block>
            <progress class="progress progress-primary w-56" />
            <span class="opacity-70">{tr('loading', 'Loading...')}</span>
          </div>
        </Show>
        <Show when={manager.showFolderBar() && !search.searchMode() && !emptyVault()}>
          <FolderNavigator
            current={manager.currentDirectory()}
            hidden={barHidden()}
            onBack={() => void manager.goBack()}
            onHome={() => void manager.goHome()}
            onRefresh={() => void manager.refresh()}
            tr={tr}
          />
        </Show>
        <Show when={manager.loadError()}>
          <div class="flex flex-col items-center gap-2 p-8 text-center" data-load-error>
            <p class="font-semibold">{tr('load_error_title', 'Unable to load files')}</p>
            <p class="text-sm opacity-70">
              {tr('load_error_desc', 'Check your connection or try again.')}
            </p>
            <button
              type="button"
              class="btn btn-primary btn-sm"
              onClick={() => void manager.refresh()}
            >
              {tr('retry_loading', 'Retry Loading')}
            </button>
          </div>
        </Show>
        <Show
          when={
            sorted().length > 0 &&
            !manager.isLoading() &&
            !manager.loadError() &&
            manager.cacheSettled()
          }
        >
          <Toolbar />
          <div id="user-file-list" class="p-2" data-view={prefs().viewMode}>
            <Show
              when={prefs().viewMode === 'grid'}
              fallback={
                <For each={drawn()}>
                  {(record, index) => <FileListRow {...viewProps(record, index())} />}
                </For>
              }
            >
              <div class="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-3">
                <For each={drawn()}>
                  {(record, index) => <FileGridCard {...viewProps(record, index())} />}
                </For>
              </div>
            </Show>
          </div>
          <Show when={search.searchMode() && drawn().length < sorted().length}>
            <RenderMore
              count={drawn().length}
              onMore={() => setDrawnCount((count) => count + RESULTS_BATCH)}
            />
          </Show>
          <Show when={!search.searchMode()}>
            <InfiniteScrollSentinel
              hasMore={manager.hasMore()}
              isFetchingMore={manager.isFetchingMore()}
              loadMoreError={manager.loadMoreError()}
              onLoadMore={() => void manager.loadNextPage()}
              onRetry={() => {
                manager.setLoadMoreError(null);
                void manager.loadNextPage();
              }}
              tr={tr}
            />
          </Show>
        </Show>
        <Show
          when={
            sorted().length === 0 &&
            !manager.isLoading() &&
            manager.cacheSettled() &&
            !manager.loadError() &&
            manager.listedOnce()
          }
        >
          <Show
            when={search.searchMode() || inBin()}
            fallback={
              <EmptyState
                atRoot={atRoot()}
                folderId={manager.currentDirectory().FolderId}
                tr={tr}
                onNewFolder={() => openNewFolderDialog(manager, tr)}
                onNewDocument={newDocument}
                onUpload={upload}
                onCreateImage={createImage}
                onAsk={(prompt, folderId) => navigate(routeForAiPrompt(prompt, folderId).url)}
              />
            }
          >
            <div
              id="empty-drive"
              class="flex flex-col items-center gap-2 p-10 text-center opacity-80"
            >
              <span>
                {search.searchMode()
                  ? tr('no_results', 'No results found.')
                  : tr('empty_trash_bin', 'Your trash bin is empty.')}
              </span>
            </div>
          </Show>
        </Show>
      </div>

      <Show
        when={
          !search.searchMode() &&
          !inBin() &&
          !(
            manager.listedOnce() &&
            !inBin() &&
            manager.files().length === 0 &&
            !manager.isLoading()
          )
        }
      >
        <div class="fixed bottom-20 right-6 z-30">
          <Show when={addOpen()}>
            <ul
              id="addnew-menu"
              class="menu absolute bottom-14 right-0 w-56 rounded-box bg-base-100 p-1 shadow-xl"
            >
              <For each={addMenu}>
                {([id, label, run]) => (
                  <li>
                    <button type="button" id={id} onClick={() => (setAddOpen(false), run())}>
                      {label()}
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </Show>
          <button
            type="button"
            id="addnew_button"
            class="btn btn-primary shadow-lg"
            bool:extended={addNewExtended()}
            aria-expanded={addOpen()}
            onClick={() => setAddOpen(!addOpen())}
          >
            <Plus size={18} aria-hidden={true} />
            {tr('fab_add_new', 'Add New')}
          </button>
        </div>
      </Show>
      <input
        ref={filePicker}
        type="file"
        multiple
        class="hidden"
        data-upload-picker
        onChange={(e) => {
          const files = Array.from(e.currentTarget.files ?? []);
          e.currentTarget.value = '';
          startUploads(files);
        }}
      />
      <TransferListDialog
        kind="upload"
        tr={tr}
        onStopAll={() => stopAllUploads(context.uploadState.controller())}
      />
      {/* The viewers' dialogs: each opening of a viewer adds its content block and takes it out again. */}
      <ModalDialog id="audio-player-dialog" hideCloseButton width="max-w-xl" />
      <ModalDialog id="pdf-viewer-dialog" fullScreen hideCloseButton />
      <ModalDialog id="image-viewer-dialog" fullScreen hideCloseButton />
      <ModalDialog id="video-player-dialog" fullScreen hideCloseButton />
      <TransferListDialog kind="download" tr={tr} onStopAll={stopAllDownloads} />
      <div class="fixed bottom-4 right-6 z-30 flex gap-2">
        <TransferFab
          id="open_upload_dialog"
          state={uploadButton}
          resumePending={resumeOffer()?.count}
          onClick={() => pressUploadButton()}
        >
          <Upload size={14} aria-hidden={true} />
          <span class="fab-label">
            {resumeOffer()
              ? `Resume (${resumeOffer()!.count})`
              : tr('fab_uploading', 'Uploading...')}
          </span>
        </TransferFab>
        <TransferFab
          id="open_download_dialog"
          state={downloadButton}
          onClick={() => {
            const elements = downloadList();
            if (elements) elements.dialog.open = true;
          }}
        >
          <Download size={14} aria-hidden={true} />
          {/* Once the file is written the button stays a while to reopen the list, but no
              longer says that something downloads. */}
          <span class="fab-label" hidden={downloadsRunning() === 0}>
            {tr('fab_downloading', 'Downloading...')}
          </span>
        </TransferFab>
      </div>
    </section>
  );

  function Toolbar() {
    return (
      <div class="flex items-center justify-between gap-2 px-2 pt-2">
        <button
          type="button"
          class="btn btn-ghost btn-sm btn-circle"
          data-view-toggle
          aria-label={
            prefs().viewMode === 'grid'
              ? tr('view_switch_to_list', 'Switch to list view')
              : tr('view_switch_to_grid', 'Switch to grid view')
          }
          title={
            prefs().viewMode === 'grid'
              ? tr('view_list', 'List view')
              : tr('view_grid', 'Grid view')
          }
          onClick={() =>
            updatePrefs(
              { ...prefs(), viewMode: prefs().viewMode === 'grid' ? 'list' : 'grid' },
              'viewMode',
            )
          }
        >
          {prefs().viewMode === 'grid' ? (
            <List size={18} aria-hidden={true} />
          ) : (
            <LayoutGrid size={18} aria-hidden={true} />
          )}
        </button>
        <div class="relative">
          <button
            type="button"
            class="btn btn-ghost btn-sm"
            data-sort-button
            onClick={() => setSortOpen(!sortOpen())}
          >
            {tr('sort_by', 'Sort by')}: {sortLabel(prefs().sortBy)} <Arrow />
          </button>
          <Show when={sortOpen()}>
            <ul
              id="sort-menu"
              class="menu absolute right-0 z-20 w-56 rounded-box bg-base-100 p-1 shadow-lg"
            >
              <For each={['name', 'modified', 'created'] as SortKey[]}>
                {(key) => (
                  <li>
                    <button
                      type="button"
                      data-sort-key={key}
                      onClick={() => {
                        setSortOpen(false);
                        const next = chooseSortKey(prefs(), key);
                        setPrefs(next);
                        writePref('sortBy', next);
                        writePref('sortDir', next);
                      }}
                    >
                      {sortLabel(key)}
                      <Show when={prefs().sortBy === key}>
                        <Arrow />
                      </Show>
                    </button>
                  </li>
                )}
              </For>
              <li class="menu-title p-0">
                <hr />
              </li>
              <li>
                <label class="flex items-center gap-2">
                  <input
                    type="checkbox"
                    class="checkbox checkbox-sm"
                    data-group-folders
                    checked={prefs().groupFoldersFirst}
                    onChange={(e) => {
                      setSortOpen(false);
                      updatePrefs(
                        { ...prefs(), groupFoldersFirst: e.currentTarget.checked },
                        'groupFoldersFirst',
                      );
                    }}
                  />
                  {tr('group_folders_first', 'Group folders first')}
                  <Show when={prefs().groupFoldersFirst}>
                    <Check size={14} aria-hidden={true} />
                  </Show>
                </label>
              </li>
            </ul>
          </Show>
        </div>
      </div>
    );
  }

  function SelectionBar() {
    return (
      <SelectionActionBar
        selected={manager.selectedFiles()}
        shown={shown()}
        onSelectAll={() => manager.setSelectedFiles(shown())}
        onClear={() => manager.setSelectedFiles([])}
        onDownload={bulkDownload}
        onMove={() => openMoveDialog(manager, manager.selectedFiles(), tr)}
        onDelete={bulkDelete}
        onPlay={playQueue}
        onSavePlaylist={() => context.saveAsPlaylist(manager.selectedFiles())}
        tr={tr}
      />
    );
  }
}

/** An upload or download button over the lists, as the transfers' signals lay it out. */
function TransferFab(props: {
  id: string;
  state: TransferButton;
  resumePending?: number;
  onClick: () => void;
  children: JSX.Element;
}) {
  return (
    <button
      type="button"
      id={props.id}
      class="btn btn-sm"
      classList={{ show: props.state.shown() }}
      style={{ display: props.state.laidOut() ? 'inline-flex' : 'none' }}
      bool:extended={props.state.extended()}
      data-resume-pending={props.resumePending}
      onClick={() => props.onClick()}
    >
      {props.children}
    </button>
  );
}
