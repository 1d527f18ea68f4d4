// The privacy and terms pages: a policy text rendered from Markdown, and its PDF for download.
import { A } from '@solidjs/router';
import ArrowLeft from 'lucide-solid/icons/arrow-left';
import Download from 'lucide-solid/icons/download';
import { createMemo } from 'solid-js';
import { renderMarkdown } from './markdown';
import { downloadPolicyPdf } from './policy-pdf';

export interface PolicyPageProps {
  page: string;
  markdown: string;
  pdfUrl: string;
  pdfName: string;
}

export function PolicyPage(props: PolicyPageProps) {
  const html = createMemo(() => renderMarkdown(props.markdown));
  return (
    <section class="page-enter mx-auto max-w-4xl p-4 sm:p-6" data-page={props.page}>
      <div class="mb-4 flex items-center justify-between print:hidden" data-reveal="up">
        <A href="/" class="btn btn-primary btn-sm">
          <ArrowLeft size={16} aria-hidden="true" />
          Back
        </A>
        <button
          type="button"
          class="btn btn-primary btn-sm"
          data-download-pdf
          onClick={() => void downloadPolicyPdf(props.pdfUrl, props.pdfName)}
        >
          <Download size={16} aria-hidden="true" />
          Download PDF
        </button>
      </div>
      <article class="card bg-base-100 p-6 shadow" data-reveal="pop">
        {/* The HTML comes from renderMarkdown, which escapes the text and filters link targets. */}
        {/* eslint-disable-next-line solid/no-innerhtml -- escaped and filtered, as said above */}
        <div class="prose prose-sm sm:prose-base max-w-none qvn-prose" innerHTML={html()} />
      </article>
    </section>
  );
}
