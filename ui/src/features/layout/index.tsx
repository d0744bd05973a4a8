// The main layout: title bar, menu and the content area with the current page.
import { Outlet } from "react-router-dom";

export function MainLayout() {
  return (
    <div className="flex h-full flex-col" data-testid="main-layout">
      <div className="min-h-0 flex-1 overflow-auto">
        <Outlet />
      </div>
    </div>
  );
}
